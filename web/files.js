// The page's files: the few system calls the program makes on its folder,
// answered from a folder in memory (KF), in place of a general file system
// (whose set-up and code the page would load and run before its first
// picture for files it never has). web/storage.js fills the folder from the
// page's storage and writes it back; standard output and error go to the
// page's print and printErr, a line at a time.
//
// What the program needs of it is what a small POSIX folder gives: regular
// files and folders by path (no links, no devices), the permission bits, the
// modification times, open descriptors that keep reading and writing a file
// unlinked meanwhile, and directory listings. Every call returns 0 or more, or
// minus the error number, as the C library expects.
var LibraryKelpinFiles = {
  $KF: {
    cwd: '/',
    // path -> node: {dir: true, mode, time, ino} or {mode, time, ino, data, size}
    // (data may be longer than the file: room to grow). time in milliseconds.
    nodes: {'/': {dir: true, mode: 16895, time: 0, ino: 1}},
    nextIno: 2,
    // descriptor -> {path, node, pos, flags, names (a folder's listing)}
    fds: [null, null, null],
    lines: [[], []],  // standard output's and error's unfinished lines
    sync: null,  // storage.js: sync(path, done) writes the folder back

    // An absolute path without '.', '..' or doubled slashes; null for an
    // empty one.
    resolve: function(path) {
      if (!path) return null;
      var parts = (path.charAt(0) === '/' ? path : KF.cwd + '/' + path).split('/'), out = [];
      for (var i = 0; i < parts.length; i++) {
        var p = parts[i];
        if (p === '' || p === '.') continue;
        if (p === '..') out.pop();
        else out.push(p);
      }
      return '/' + out.join('/');
    },
    parent: function(path) { return path.slice(0, path.lastIndexOf('/')) || '/'; },
    // The folder a new name would go into, or minus the error: it must be a
    // folder, and one that may be written.
    room: function(path) {
      var dir = KF.nodes[KF.parent(path)];
      if (!dir) return -44;  // ENOENT
      if (!dir.dir) return -54;  // ENOTDIR
      if ((dir.mode & 146) === 0) return -2;  // EACCES: no write bit
      return dir;
    },
    // Looks a path up: the node, or minus the error (a file on the way is
    // ENOTDIR, as on a real folder).
    find: function(path) {
      var node = KF.nodes[path];
      if (node) return node;
      for (var at = KF.parent(path); at !== '/'; at = KF.parent(at)) {
        var up = KF.nodes[at];
        if (up) return up.dir ? -44 : -54;
      }
      return -44;
    },
    // find() of a path as the program names it.
    lookup: function(name) {
      var path = KF.resolve(name);
      return path ? KF.find(path) : -44;
    },
    // Room in a file's bytes for `length` of them, those past its end zeros.
    reserve: function(node, length) {
      if (length > node.data.length) {
        var grown = new Uint8Array(Math.max(length, node.data.length * 2, 256));
        grown.set(node.data.subarray(0, node.size));
        node.data = grown;
      } else if (length > node.size) {
        node.data.fill(0, node.size, length);
      }
    },
    touch: function(node) { node.time = Date.now(); },
    mkdir: function(path, mode) {
      path = KF.resolve(path);
      if (KF.nodes[path]) return KF.nodes[path].dir ? 0 : -20;  // EEXIST
      var dir = KF.room(path);
      if (typeof dir === 'number') return dir;
      KF.nodes[path] = {dir: true, mode: 16384 | ((mode === undefined ? 511 : mode) & 4095), time: Date.now(), ino: KF.nextIno++};
      KF.touch(dir);
      return 0;
    },
    mkdirTree: function(path, mode) {
      path = KF.resolve(path);
      var parts = path.split('/'), at = '';
      for (var i = 1; i < parts.length; i++) {
        at += '/' + parts[i];
        var r = KF.mkdir(at, mode);
        if (r < 0) return r;
      }
      return 0;
    },
    // The whole file as a new array, or null where there is none.
    readFile: function(path) {
      var node = KF.nodes[KF.resolve(path)];
      return node && !node.dir ? node.data.slice(0, node.size) : null;
    },
    // A file of these bytes (a copy); mode and time as given, or a new
    // file's and now. Minus the error where the folder refuses it.
    writeFile: function(path, bytes, mode, time) {
      path = KF.resolve(path);
      var node = KF.nodes[path];
      if (node && node.dir) return -31;  // EISDIR
      if (!node) {
        var dir = KF.room(path);
        if (typeof dir === 'number') return dir;
        node = KF.nodes[path] = {mode: 33206, ino: KF.nextIno++};
        KF.touch(dir);
      }
      node.data = new Uint8Array(bytes);
      node.size = node.data.length;
      if (mode !== undefined) node.mode = 32768 | (mode & 4095);
      node.time = time === undefined ? Date.now() : time;
      return 0;
    },
    // The names in a folder, in the order they were made.
    list: function(path) {
      var prefix = path === '/' ? '/' : path + '/', names = [];
      for (var p in KF.nodes) {
        if (p.length > prefix.length && p.lastIndexOf(prefix, 0) === 0 && p.indexOf('/', prefix.length) < 0)
          names.push(p.slice(prefix.length));
      }
      return names;
    },
    unlink: function(path) {
      path = KF.resolve(path);
      var node = KF.find(path);
      if (typeof node === 'number') return node;
      if (node.dir) return -31;  // EISDIR, as Linux says for a folder
      var dir = KF.room(path);
      if (typeof dir === 'number') return dir;
      delete KF.nodes[path];  // descriptors still open keep the node
      KF.touch(dir);
      return 0;
    },
    rename: function(from, to) {
      from = KF.resolve(from);
      to = KF.resolve(to);
      var node = KF.find(from);
      if (typeof node === 'number') return node;
      var into = KF.room(to), outof = KF.room(from);
      if (typeof into === 'number') return into;
      if (typeof outof === 'number') return outof;
      if (from === to) return 0;
      var there = KF.nodes[to];
      if (node.dir) {
        if (to.lastIndexOf(from + '/', 0) === 0) return -28;  // EINVAL: into itself
        if (there && !there.dir) return -54;  // ENOTDIR
        if (there && KF.list(to).length) return -55;  // ENOTEMPTY
        for (var p in KF.nodes) {
          if (p.lastIndexOf(from + '/', 0) === 0) {
            KF.nodes[to + p.slice(from.length)] = KF.nodes[p];
            delete KF.nodes[p];
          }
        }
      } else if (there && there.dir) {
        return -31;  // EISDIR
      }
      delete KF.nodes[from];
      KF.nodes[to] = node;
      KF.touch(into);
      KF.touch(outof);
      return 0;
    },
    fd: function(fd) { return fd > 2 ? KF.fds[fd] || null : null; },
    // struct stat, as the C library lays it out.
    stat: function(node, buf) {
      var size = node.dir ? 4096 : node.size, seconds = Math.floor(node.time / 1000);
      HEAP32.fill(0, buf >> 2, (buf + 88) >> 2);
      HEAP32[buf >> 2] = 1;                // st_dev
      HEAP32[(buf + 8) >> 2] = node.ino;   // __st_ino_truncated
      HEAP32[(buf + 12) >> 2] = node.mode;
      HEAP32[(buf + 16) >> 2] = 1;         // st_nlink
      HEAP32[(buf + 40) >> 2] = size;      // st_size (low word; no file here reaches 4 GiB)
      HEAP32[(buf + 48) >> 2] = 4096;      // st_blksize
      HEAP32[(buf + 52) >> 2] = Math.ceil(size / 512);
      HEAP32[(buf + 56) >> 2] = HEAP32[(buf + 64) >> 2] = HEAP32[(buf + 72) >> 2] = seconds;
      HEAP32[(buf + 80) >> 2] = node.ino;  // st_ino
      return 0;
    },
    // A line of standard output or error is printed once it is whole.
    print: function(fd, bytes) {
      var line = KF.lines[fd - 1];
      for (var i = 0; i < bytes.length; i++) {
        if (bytes[i] !== 10) {
          line.push(bytes[i]);
          continue;
        }
        var text = new TextDecoder().decode(new Uint8Array(line));
        line.length = 0;
        (fd === 1 ? out : err)(text);
      }
    },
  },

  __syscall_open__deps: ['$KF'],
  __syscall_open: function(path, flags, varargs) {
    var p = KF.resolve(UTF8ToString(path)), mode = varargs ? HEAP32[varargs >> 2] : 0;
    if (!p) return -44;
    var access = flags & 3, node = KF.find(p);
    if (typeof node === 'number') {
      if (node !== -44 || !(flags & 64)) return node;  // no O_CREAT
      var dir = KF.room(p);
      if (typeof dir === 'number') return dir;
      node = KF.nodes[p] = {mode: 32768 | (mode & 4095), time: Date.now(), ino: KF.nextIno++,
                            data: new Uint8Array(0), size: 0};
      KF.touch(dir);
    } else {
      if ((flags & 192) === 192) return -20;  // O_CREAT | O_EXCL: EEXIST
      if ((flags & 65536) && !node.dir) return -54;  // O_DIRECTORY: ENOTDIR
      if (node.dir && access !== 0) return -31;  // EISDIR
      if (access !== 1 && !(node.mode & 292)) return -2;  // EACCES: no read bit
      if (access !== 0 && !(node.mode & 146)) return -2;  // nor write bit
      if ((flags & 512) && access !== 0 && !node.dir) {  // O_TRUNC
        node.size = 0;
        KF.touch(node);
      }
    }
    var fd = 3;
    while (KF.fds[fd]) fd++;
    KF.fds[fd] = {path: p, node: node, pos: 0, flags: flags, names: null};
    return fd;
  },
  fd_close__deps: ['$KF'],
  fd_close: function(fd) {
    if (fd <= 2) return 0;
    if (!KF.fd(fd)) return 8;  // EBADF
    KF.fds[fd] = null;
    return 0;
  },
  fd_read__deps: ['$KF'],
  fd_read: function(fd, iov, iovcnt, pnum) {
    var f = KF.fd(fd), done = 0;
    if (!f || (f.flags & 3) === 1) return 8;  // EBADF
    if (f.node.dir) return 31;
    for (var i = 0; i < iovcnt; i++) {
      var at = HEAPU32[(iov + i * 8) >> 2], len = HEAPU32[(iov + i * 8 + 4) >> 2];
      var n = Math.max(0, Math.min(len, f.node.size - f.pos));
      HEAPU8.set(f.node.data.subarray(f.pos, f.pos + n), at);
      f.pos += n;
      done += n;
      if (n < len) break;
    }
    HEAPU32[pnum >> 2] = done;
    return 0;
  },
  fd_write__deps: ['$KF'],
  fd_write: function(fd, iov, iovcnt, pnum) {
    var done = 0, i, at, len;
    if (fd === 1 || fd === 2) {
      for (i = 0; i < iovcnt; i++) {
        at = HEAPU32[(iov + i * 8) >> 2];
        len = HEAPU32[(iov + i * 8 + 4) >> 2];
        KF.print(fd, HEAPU8.subarray(at, at + len));
        done += len;
      }
      HEAPU32[pnum >> 2] = done;
      return 0;
    }
    var f = KF.fd(fd);
    if (!f || (f.flags & 3) === 0) return 8;  // EBADF
    var node = f.node;
    if (f.flags & 1024) f.pos = node.size;  // O_APPEND
    for (i = 0; i < iovcnt; i++) {
      at = HEAPU32[(iov + i * 8) >> 2];
      len = HEAPU32[(iov + i * 8 + 4) >> 2];
      var end = f.pos + len;
      KF.reserve(node, end);
      node.data.set(HEAPU8.subarray(at, at + len), f.pos);
      f.pos = end;
      node.size = Math.max(node.size, end);
      done += len;
    }
    if (done) KF.touch(node);
    HEAPU32[pnum >> 2] = done;
    return 0;
  },
  fd_seek__deps: ['$KF'],
  fd_seek: function(fd, offset, whence, newOffset) {
    var f = KF.fd(fd);
    if (!f) return fd <= 2 ? 70 : 8;  // ESPIPE, EBADF
    var off = Number(offset);
    var pos = whence === 0 ? off : whence === 1 ? f.pos + off : whence === 2 ? (f.node.dir ? 0 : f.node.size) + off : -1;
    if (!(pos >= 0) || pos > 0x7fffffff) return 28;  // EINVAL
    f.pos = pos;
    if (f.node.dir && pos === 0) f.names = null;  // rewinddir
    HEAP32[newOffset >> 2] = pos;
    HEAP32[(newOffset + 4) >> 2] = 0;
    return 0;
  },
  fd_fdstat_get__deps: ['$KF'],
  fd_fdstat_get: function(fd, pbuf) {
    var f = KF.fd(fd);
    if (!f && fd > 2) return 8;
    HEAPU8.fill(0, pbuf, pbuf + 24);
    HEAP8[pbuf] = !f ? 2 : f.node.dir ? 3 : 4;  // a character device, a folder, a regular file
    return 0;
  },
  // The program syncs a file of the folder once it has written it: the page
  // writes the folder back to its storage meanwhile (storage.js), and the
  // program goes on once that has answered. That a write was refused is the
  // page's to tell: the program's save has done its part.
  // The program resumes from the storage's answer, and may end right after (a
  // close request saves, then quits): as in any callback of the browser's, its
  // end must not escape as an uncaught exception.
  fd_sync__deps: ['$KF', '$callUserCallback'],
  fd_sync: function(fd) {
    var f = KF.fd(fd);
    if (!f) return 8;
    return Asyncify.handleSleep(function(wakeUp) {
      if (!KF.sync) return wakeUp(0);
      KF.sync(f.path, function() { callUserCallback(function() { wakeUp(0); }); });
    });
  },
  __syscall_fstat64__deps: ['$KF'],
  __syscall_fstat64: function(fd, buf) {
    var f = KF.fd(fd);
    return f ? KF.stat(f.node, buf) : -8;
  },
  // Without links, lstat is stat, and fstatat's no-follow flag changes nothing.
  __syscall_lstat64__deps: ['$KF'],
  __syscall_lstat64: function(path, buf) {
    var node = KF.lookup(UTF8ToString(path));
    return typeof node === 'number' ? node : KF.stat(node, buf);
  },
  __syscall_fstatat64: function(dirfd, path, buf, flags) {
    var name = UTF8ToString(path);
    if (!name && (flags & 4096)) return ___syscall_fstat64(dirfd, buf);  // AT_EMPTY_PATH
    if (name.charAt(0) !== '/' && dirfd !== -100) {  // relative to a folder's descriptor
      var f = KF.fd(dirfd);
      if (!f) return -8;
      if (!f.node.dir) return -54;
      name = f.path + '/' + name;
    }
    var node = KF.lookup(name);
    return typeof node === 'number' ? node : KF.stat(node, buf);
  },
  __syscall_fstatat64__deps: ['$KF', '__syscall_fstat64'],
  __syscall_unlink__deps: ['$KF'],
  __syscall_unlink: function(path) { return KF.unlink(UTF8ToString(path)); },
  __syscall_rename__deps: ['$KF'],
  __syscall_rename: function(from, to) { return KF.rename(UTF8ToString(from), UTF8ToString(to)); },
  __syscall_chmod__deps: ['$KF'],
  __syscall_chmod: function(path, mode) {
    var node = KF.lookup(UTF8ToString(path));
    if (typeof node === 'number') return node;
    node.mode = (node.mode & ~4095) | (mode & 4095);
    return 0;
  },
  __syscall_fchmod__deps: ['$KF'],
  __syscall_fchmod: function(fd, mode) {
    var f = KF.fd(fd);
    if (!f) return -8;
    f.node.mode = (f.node.mode & ~4095) | (mode & 4095);
    return 0;
  },
  // One user owns everything here.
  __syscall_chown32: function(path, owner, group) { return 0; },
  __syscall_fchown32: function(fd, owner, group) { return 0; },
  __syscall_geteuid32: function() { return 0; },
  __syscall_getegid32: function() { return 0; },
  __syscall_ftruncate64__deps: ['$KF'],
  __syscall_ftruncate64: function(fd, low, high) {
    var f = KF.fd(fd);
    if (!f) return -8;
    if (f.node.dir || (f.flags & 3) === 0) return -28;  // EINVAL
    var length = (high >>> 0) * 4294967296 + (low >>> 0);
    if (length > 0x7fffffff) return -27;  // EFBIG
    KF.reserve(f.node, length);
    f.node.size = length;
    KF.touch(f.node);
    return 0;
  },
  __syscall_fcntl64__deps: ['$KF'],
  __syscall_fcntl64: function(fd, cmd, varargs) {
    var f = KF.fd(fd);
    if (!f && fd > 2) return -8;
    switch (cmd) {
      case 3:  // F_GETFL
        return f ? f.flags : 2;
      case 4:  // F_SETFL: only O_APPEND and O_NONBLOCK change
        if (f) f.flags = (f.flags & ~3072) | (HEAP32[varargs >> 2] & 3072);
        return 0;
      case 1:  // F_GETFD
      case 2:  // F_SETFD
        return 0;
      default:
        return -28;  // EINVAL
    }
  },
  // A folder's entries, as many as fit: "." and "..", then its names, each a
  // struct dirent64 of 280 bytes.
  __syscall_getdents64__deps: ['$KF'],
  __syscall_getdents64: function(fd, dirp, count) {
    var f = KF.fd(fd);
    if (!f) return -8;
    if (!f.node.dir) return -54;
    if (!f.names) f.names = ['.', '..'].concat(KF.list(f.path));
    var size = 280, pos = 0, idx = Math.floor(f.pos / size);
    while (idx < f.names.length && pos + size <= count) {
      var name = f.names[idx], node = name === '.' ? f.node : name === '..' ? KF.nodes[KF.parent(f.path)] : KF.nodes[f.path + '/' + name];
      var at = dirp + pos;
      HEAPU8.fill(0, at, at + size);
      HEAP32[at >> 2] = node ? node.ino : 0;
      HEAP32[(at + 8) >> 2] = (idx + 1) * size;
      HEAP16[(at + 16) >> 1] = size;
      HEAP8[at + 18] = node && node.dir ? 4 : 8;  // DT_DIR, DT_REG
      stringToUTF8(name, at + 19, 256);
      pos += size;
      idx++;
    }
    if (pos === 0 && idx < f.names.length) return -28;  // EINVAL: no room for one
    f.pos = idx * size;
    return pos;
  },
};

mergeInto(LibraryManager.library, LibraryKelpinFiles);
