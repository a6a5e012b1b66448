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

// Kelpin.hsc's entry in IndexedDB itself, which another tab of this browser
// may have saved since this one read it: done(error, entry or null). The
// folder's own database where the browser keeps no storage for the page is
// none: done(null, undefined).
function storedScores(done) {
  Promise.resolve(Module['storage']).then(function(db) {
    db = db || IDBFS.dbs['/kelpin'];
    if (!db) return done(null, undefined);
    try {
      var req = db.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA').get('/kelpin/Kelpin.hsc');
      req.onsuccess = function() { done(null, req.result && req.result['contents'] ? req.result : null); };
      req.onerror = function(ev) {
        ev.preventDefault();
        done(req.error || new Error('the storage could not be read'));
      };
    } catch (e) {
      done(e);
    }
  });
}

// The Top Ten as the storage holds it, for the download: done(bytes or null).
Module['readStoredScores'] = function(done) {
  storedScores(function(err, entry) {
    done(err || entry === undefined ? Module['readScores']() : entry ? new Uint8Array(entry['contents']) : null);
  });
};

// The lock every tab of this browser takes around a change of the Top Ten
// (the program's save, and a table loaded into the page), so that no tab
// writes a table that has lost another tab's entry. Once granted, the
// folder's Kelpin.hsc is brought up to what IndexedDB holds, which is what
// the program then reads again; nothing else of the folder is touched (a
// whole-folder sync from IndexedDB would drop what this tab has not written
// back yet, such as the chip sheet of a first start). Resolves to a handle above 0 for a lock held, or
// 0 when it is not had within waitMillis (or this browser has no Web Locks);
// the save then goes on as without other tabs.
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
        storedScores(function(err, entry) {
          try {
            if (err) throw err;
            if (entry) {
              FS.writeFile('/kelpin/Kelpin.hsc', new Uint8Array(entry['contents']));
              // Its time as stored, so that writing the folder back sees it unchanged.
              FS.utime('/kelpin/Kelpin.hsc', entry['timestamp'], entry['timestamp']);
            }
          } catch (e) {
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
// storage back, under the tabs' lock; done(error or null).
Module['storeScores'] = function(bytes, done) {
  Module['takeScoresLock'](3000).then(function(lock) {
    try {
      FS.writeFile('/kelpin/.Kelpin.hsc.load', bytes);
      FS.rename('/kelpin/.Kelpin.hsc.load', '/kelpin/Kelpin.hsc');
    } catch (e) {
      Module['releaseScoresLock'](lock);
      done(e);
      return;
    }
    FS.syncfs(false, function(err) {
      Module['releaseScoresLock'](lock);
      done(err || null);
    });
  });
};
