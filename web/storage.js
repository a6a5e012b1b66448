// Runs inside the module before main: the program's current directory is the
// page's storage, a folder in memory that is filled from the page's IndexedDB
// database as soon as that answers and written back to it whenever the
// program syncs a file (the save's fsync calls; under ASYNCIFY an fsync waits
// until the database has answered). The program does not wait for the
// database to start: it draws its first deal meanwhile, and waits for the
// folder (folderArrives) only before it reads the Top Ten. The chip sheet is
// the program's own and is not stored (a sheet that an earlier build stored
// is left out, and dropped from the database at the next write).
//
// The page hands in `storage`: a promise of {db, files, stored} (the open
// database, this visit's copy of the folder by path, and what the database is
// known to hold), or of {db: null, files} where the browser keeps no storage
// for the page. A write the database refuses (no room, the database gone)
// never fails the program's save: the folder keeps the table for this visit
// and the page is told (onStorage), and a later sync tries the database again.
// The records are those the page has always stored (a path's record holds
// its time, mode and, for a file, its bytes), so a folder stored by an
// earlier build of the page is read as it was. The folder itself is the
// page's own small one (web/files.js).
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  var folder = '/kelpin';
  var tell = Module['onStorage'] || function() {};
  var store = {'db': null, 'files': {}, 'stored': {}};
  KF.mkdir(folder);
  KF.cwd = folder;
  // A sync of the folder or of a file in it writes the folder back.
  KF.sync = function(path, done) {
    if (path === folder || path.lastIndexOf(folder + '/', 0) === 0) persist(function() { done(); });
    else done();
  };
  // A round to watch, handed in by the page, outside the stored folder.
  if (Module['watch']) KF.writeFile('/watch.round', Module['watch']);

  // This visit's folder as records, by path.
  function walk() {
    var entries = {};
    for (var path in KF.nodes) {
      if (path.lastIndexOf(folder + '/', 0) !== 0) continue;
      var node = KF.nodes[path];
      entries[path] = node.dir ? {'timestamp': new Date(node.time), 'mode': node.mode}
                               : {'timestamp': new Date(node.time), 'mode': node.mode,
                                  'contents': node.data.slice(0, node.size)};
    }
    return entries;
  }

  // Writes what changed since the database last answered; outcome(stored,
  // why). A quiet one tells the page nothing (the kept rounds').
  function persist(outcome, quiet) {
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
      if (!quiet) tell(ok ? 'stored' : 'refused', why);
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

  // Kelpin.hsc's record as the database holds it now, which another tab of
  // this browser may have saved since this visit read it: done(error, record
  // or null); done(null, undefined) where the browser keeps no storage.
  function storedScores(done) {
    if (!store['db']) return done(null, undefined);
    try {
      var req = store['db'].transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA').get(folder + '/Kelpin.hsc');
      req.onsuccess = function() { done(null, req.result && req.result['contents'] ? req.result : null); };
      req.onerror = function(e) {
        e.preventDefault();
        done(req.error || new Error('the storage could not be read'));
      };
    } catch (e) {
      done(e);
    }
  }
  // The download's bytes: what is stored, else this visit's own table.
  Module['readStoredScores'] = function(done) {
    // Once the storage has answered (a click may come before it has).
    Module['folderArrives'].then(function() {
      storedScores(function(err, e) {
        done(err || e === undefined ? Module['readScores']() : e ? new Uint8Array(e['contents']) : null);
      });
    });
  };
  // Brings this visit's Kelpin.hsc up to the stored one, as if this visit
  // had read it so; nothing else of the folder changes. done(error or null).
  Module['refreshScores'] = function(done) {
    storedScores(function(err, e) {
      if (err) return done(err);
      try {
        if (e) {
          var path = folder + '/Kelpin.hsc', node = KF.nodes[path];
          var wrote = KF.writeFile(path, new Uint8Array(e['contents']), node ? node.mode : undefined,
                                   e['timestamp'].getTime());
          if (wrote < 0) return done(new Error('the folder refused Kelpin.hsc (' + -wrote + ')'));
          store['stored'][path] = e;
        }
      } catch (x) {
        return done(x);
      }
      done(null);
    });
  };

  function arrived() { Module['folderReady'] = true; }
  Module['folderArrives'] = Promise.resolve(Module['storage']).then(function(s) {
    if (s) store = s;
    var paths = Object.keys(store['files']).sort();  // a folder before what it holds
    try {
      paths.forEach(function(path) {
        if (path === folder + '/Kelpin.ima' || path.lastIndexOf(folder + '/', 0) !== 0) return;
        var e = store['files'][path], type = e['mode'] & 61440, made = 0;
        if (type === 16384) {
          made = KF.mkdirTree(path);
          if (!made) {
            KF.nodes[path].mode = e['mode'];
            KF.nodes[path].time = e['timestamp'].getTime();
          }
        } else if (type === 32768) {
          made = KF.writeFile(path, new Uint8Array(e['contents']), e['mode'], e['timestamp'].getTime());
        }
        if (made < 0) throw new Error(path + ' cannot be made (' + -made + ')');
      });
    } catch (e) {
      tell('damaged', String(e));
    }
    if (!store['db']) tell('none');
    arrived();
  }, function(e) {
    tell('none', String(e));
    arrived();
  });
});

// The page's own script reaches the folder through these (it is minified apart
// from the module, whose names it cannot know).
Module['readScores'] = function() {
  return KF.readFile('/kelpin/Kelpin.hsc');  // null: none saved yet
};
// Keeps a finished round's recording among the last ones in the stored
// folder (rounds/, by names that sort as the rounds ended), the oldest
// removed past `keep`.
Module['keepRound'] = function(name, bytes, keep) {
  Promise.resolve(Module['folderArrives']).then(function() {
    var dir = '/kelpin/rounds';
    if (KF.mkdirTree(dir) < 0 || KF.writeFile(dir + '/' + name, bytes) < 0) return;
    var names = KF.list(dir).filter(function(n) { return /\.round$/.test(n); }).sort();
    names.slice(0, Math.max(0, names.length - keep)).forEach(function(n) { KF.unlink(dir + '/' + n); });
    Module['persist'](function() {}, true);
  });
};
// The lock every tab of this browser takes around a change of the Top Ten
// (the program's save, and a table loaded into the page), so that no tab
// writes a table that has lost another tab's entry. Once granted, the
// folder's Kelpin.hsc is brought up to what the database holds
// (refreshScores), which is what the program then reads again. Resolves to a handle above 0 for a lock held, or 0 when it is
// not had within waitMillis (or this browser has no Web Locks); the save then
// goes on as without other tabs.
var scoresLocks = {next: 1, held: {}};
Module['takeScoresLock'] = function(waitMillis) {
  return new Promise(function(resolve) {
    // Quoted: the minifier knows no Web Locks and would rename them.
    var locks = navigator['locks'];
    if (!locks || !locks['request']) return resolve(0);
    var settled = false;
    var abort = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function() {
      settled = true;
      if (abort) abort.abort();
      resolve(0);
    }, waitMillis);
    var options = abort ? {signal: abort.signal} : {};
    locks['request']('kelpin-top-ten', options, function() {
      if (settled) return null;  // granted after the wait ended: let it go at once
      clearTimeout(timer);
      settled = true;
      return new Promise(function(release) {
        Module['refreshScores'](function(err) {
          if (err) {
            release();
            return resolve(0);
          }
          var handle = scoresLocks.next++;
          scoresLocks.held[handle] = release;
          resolve(handle);
        });
      });
    }).catch(function() {
      clearTimeout(timer);
      if (!settled) resolve(0);
      settled = true;
    });
  });
};
Module['releaseScoresLock'] = function(handle) {
  var release = scoresLocks.held[handle];
  delete scoresLocks.held[handle];
  if (release) release();
};

// Whether the program's reader takes at least one record from these bytes:
// past the bytes of code 32 or less, a first word (up to the next such byte,
// a byte 26 or the end; its first 32 bytes count) that reads as a number,
// decimal in -2147483647..2147483647 or "$" and up to eight significant hex
// digits, with an optional sign. An empty file, a picture or random bytes
// give none. Mirrors TextReader::ReadNumber (src/pc/textfile.cpp).
Module['holdsScoreRecord'] = function(bytes) {
  var i = 0, n = bytes.length, word = '';
  while (i < n && bytes[i] !== 26 && bytes[i] <= 32) i++;
  while (i < n && bytes[i] !== 26 && bytes[i] > 32) {
    if (word.length < 32) word += String.fromCharCode(bytes[i]);
    i++;
  }
  var m = /^[+-]?(?:\$0*([0-9A-Fa-f]{0,8})|([0-9]+))$/.exec(word);
  if (!m || word.replace(/^[+-]/, '') === '$') return false;
  return m[2] === undefined || Number(m[2]) <= 2147483647;
};

// Stores bytes as Kelpin.hsc (aside, then renamed over it) and writes the
// folder back, under the tabs' lock; done(null when stored, else why not).
Module['storeScores'] = function(bytes, done) {
  Promise.resolve(Module['folderArrives']).then(function() { return Module['takeScoresLock'](3000); }).then(function(lock) {
    var failed = KF.writeFile('/kelpin/.Kelpin.hsc.load', bytes, 420);
    if (!failed) failed = KF.rename('/kelpin/.Kelpin.hsc.load', '/kelpin/Kelpin.hsc');
    if (failed) {
      KF.unlink('/kelpin/.Kelpin.hsc.load');
      Module['releaseScoresLock'](lock);
      done('the folder refused it, error ' + -failed);
      return;
    }
    Module['persist'](function(ok, why) {
      Module['releaseScoresLock'](lock);
      done(ok ? null : why);
    });
  });
};
