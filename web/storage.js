// Runs inside the module before main: the program's current directory is the
// page's persistent storage. It is loaded from IndexedDB before main starts;
// after that the program's own fsync calls write it back (under ASYNCIFY an
// fsync waits until IndexedDB holds the mount), so a save that returned is
// durable. Without IndexedDB (some private windows) the folder lives in memory
// for this visit only, and the page says so.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  var folder = '/kelpin';
  FS.mkdir(folder);
  try {
    FS.mount(IDBFS, {}, folder);
  } catch (e) {
    if (Module['onStorageLost']) Module['onStorageLost'](String(e));
  }
  FS.chdir(folder);
  addRunDependency('kelpin-storage');
  // The page may have opened the database already (Module.storage, a promise
  // of it or of null): the backend then loads through that connection.
  Promise.resolve(Module['storage']).then(function(db) {
    if (db) IDBFS.dbs[folder] = db;
    FS.syncfs(true, function(err) {
      if (err && Module['onStorageLost']) Module['onStorageLost'](String(err));
      removeRunDependency('kelpin-storage');
    });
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
// storage back; done(error or null).
Module['storeScores'] = function(bytes, done) {
  try {
    FS.writeFile('/kelpin/.Kelpin.hsc.load', bytes);
    FS.rename('/kelpin/.Kelpin.hsc.load', '/kelpin/Kelpin.hsc');
  } catch (e) {
    done(e);
    return;
  }
  FS.syncfs(false, function(err) { done(err || null); });
};
