// Runs inside the module before main: the program's current directory is the
// page's storage, a folder in memory that is filled from the page's IndexedDB
// database before main starts and written back to it whenever the program
// syncs a file (the save's fsync calls; under ASYNCIFY an fsync waits until
// the database has answered).
//
// The page hands in `storage`: a promise of {db, files, stored} (the open
// database, this visit's copy of the folder by path, and what the database is
// known to hold), or of {db: null, files} where the browser keeps no storage
// for the page. A write the database refuses (no room, the database gone)
// never fails the program's save: the folder keeps the table for this visit
// and the page is told (onStorage), and a later sync tries the database again.
// The records are those of emscripten's IndexedDB file system, so a folder
// stored by an earlier build of the page is read as it was.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  var folder = '/kelpin';
  var tell = Module['onStorage'] || function() {};
  var store = {'db': null, 'files': {}, 'stored': {}};
  FS.mkdir(folder);
  FS.mount({
    mount: function(mount) { return MEMFS.mount(mount); },
    syncfs: function(mount, populate, done) {
      persist(function() { done(null); });
    },
  }, {}, folder);
  FS.chdir(folder);

  // This visit's folder as records, by path.
  function walk() {
    var entries = {}, todo = [folder];
    while (todo.length) {
      var dir = todo.pop();
      FS.readdir(dir).forEach(function(name) {
        if (name === '.' || name === '..') return;
        var path = dir + '/' + name, st = FS.stat(path);
        if (FS.isDir(st.mode)) {
          todo.push(path);
          entries[path] = {'timestamp': st.mtime, 'mode': st.mode};
        } else if (FS.isFile(st.mode)) {
          entries[path] = {'timestamp': st.mtime, 'mode': st.mode,
                           'contents': MEMFS.getFileDataAsTypedArray(FS.lookupPath(path).node)};
        }
      });
    }
    return entries;
  }

  // Writes what changed since the database last answered; outcome(stored, why).
  function persist(outcome) {
    var local = walk(), known = store['stored'], changed = [], gone = [];
    store['files'] = local;
    for (var path in local) {
      if (!known[path] || known[path]['timestamp'].getTime() !== local[path]['timestamp'].getTime()) changed.push(path);
    }
    for (path in known) {
      if (!local[path]) gone.push(path);
    }
    if (!store['db']) return outcome(false, 'none');
    if (!changed.length && !gone.length) return outcome(true);
    var finished = false;
    function end(ok, why) {
      if (finished) return;
      finished = true;
      if (ok) store['stored'] = local;
      tell(ok ? 'stored' : 'refused', why);
      outcome(ok, why);
    }
    try {
      var tx = store['db'].transaction(['FILE_DATA'], 'readwrite'), files = tx.objectStore('FILE_DATA');
      changed.forEach(function(p) { files.put(local[p], p); });
      gone.forEach(function(p) { files.delete(p); });
      tx.oncomplete = function() { end(true); };
      // A refusal (QuotaExceededError, say) aborts the transaction, often
      // with no failed request before it.
      tx.onabort = tx.onerror = function(e) {
        if (e && e.preventDefault) e.preventDefault();
        end(false, (tx.error && tx.error.name) || 'refused');
      };
    } catch (e) {
      end(false, e.name || String(e));
    }
  }
  Module['persist'] = persist;

  addRunDependency('kelpin-storage');
  Promise.resolve(Module['storage']).then(function(s) {
    if (s) store = s;
    var paths = Object.keys(store['files']).sort();  // a folder before what it holds
    try {
      paths.forEach(function(path) {
        var e = store['files'][path];
        if (FS.isDir(e['mode'])) FS.mkdirTree(path, e['mode']);
        else if (FS.isFile(e['mode'])) FS.writeFile(path, new Uint8Array(e['contents']));
        else return;
        FS.chmod(path, e['mode']);
        FS.utime(path, e['timestamp'], e['timestamp']);
      });
    } catch (e) {
      tell('damaged', String(e));
    }
    if (!store['db']) tell('none');
    removeRunDependency('kelpin-storage');
  }, function(e) {
    tell('none', String(e));
    removeRunDependency('kelpin-storage');
  });
});

// The page's two links reach the Top Ten through these (a minifier renames the
// file system's own methods).
Module['readScores'] = function() {
  try {
    return FS.readFile('/kelpin/Kelpin.hsc');
  } catch (e) {
    return null;  // none saved yet
  }
};
// Stores bytes as Kelpin.hsc (aside, then renamed over it) and writes the
// folder back; done(null when stored, else why not).
Module['storeScores'] = function(bytes, done) {
  try {
    FS.writeFile('/kelpin/.Kelpin.hsc.load', bytes);
    FS.rename('/kelpin/.Kelpin.hsc.load', '/kelpin/Kelpin.hsc');
  } catch (e) {
    done(e);
    return;
  }
  Module['persist'](function(ok, why) { done(ok ? null : why); });
};
