// The web page's folder (web/files.js): the system calls the program makes,
// called as the C library calls them, with their arguments and answers in
// the program's memory. The whole save and load paths run in the page's
// browser tests; here are the folder's own rules, where a slip would lose a
// Top Ten or hand the program an answer a real folder never gives.
//
//   node --test tests/host/page_files.test.mjs
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

const root = new URL('../../', import.meta.url);

const O = {RDONLY: 0, WRONLY: 1, RDWR: 2, CREAT: 64, EXCL: 128, TRUNC: 512, APPEND: 1024, DIRECTORY: 65536};
const E = {ACCES: -2, EXIST: -20, ISDIR: -31, NOENT: -44, NOTDIR: -54, INVAL: -28, BADF: -8};

// A fresh folder: the library run in a context with the program's memory,
// its string helpers and its printing, as the module gives them.
function folder() {
  const buffer = new ArrayBuffer(1 << 16);
  const printed = {out: [], err: []};
  const context = vm.createContext({
    HEAP8: new Int8Array(buffer), HEAPU8: new Uint8Array(buffer), HEAP16: new Int16Array(buffer),
    HEAP32: new Int32Array(buffer), HEAPU32: new Uint32Array(buffer), TextDecoder,
    out: (line) => printed.out.push(line), err: (line) => printed.err.push(line),
    Asyncify: {handleSleep: (start) => { let v; start((x) => { v = x; }); return v; }},
    callUserCallback: (f) => f(),
  });
  vm.runInContext(`var LibraryManager = {library: {}}; function mergeInto(target, lib) { Object.assign(target, lib); }
    function UTF8ToString(p) { let s = ''; while (HEAPU8[p]) s += String.fromCharCode(HEAPU8[p++]); return s; }
    function stringToUTF8(s, p) { for (const c of s) HEAPU8[p++] = c.charCodeAt(0); HEAPU8[p] = 0; }`, context);
  vm.runInContext(readFileSync(new URL('web/files.js', root), 'utf8'), context);
  vm.runInContext(`for (const name of Object.keys(LibraryKelpinFiles)) {
                     if (/__(deps|sig)$/.test(name)) continue;
                     globalThis[name.startsWith('$') ? name.slice(1) : '_' + name] = LibraryKelpinFiles[name];
                   }
                   KF.mkdir('/kelpin'); KF.cwd = '/kelpin';`, context);
  const f = (name) => context['_' + name];
  const heap = new Uint8Array(buffer), words = new Int32Array(buffer);
  let top = 1024;
  const put = (bytes) => { const at = top; heap.set(bytes, at); top += bytes.length + 8 & ~7; return at; };
  const str = (s) => put(new TextEncoder().encode(s + '\0'));
  const vararg = (v) => { const at = put(new Uint8Array(8)); words[at >> 2] = v; return at; };
  const sys = {
    KF: context.KF, printed,
    open: (path, flags, mode = 0o644) => f('__syscall_open')(str(path), flags, vararg(mode)),
    close: (fd) => f('fd_close')(fd),
    write(fd, text) {
      const data = put(new TextEncoder().encode(text)), iov = put(new Uint8Array(8)), n = put(new Uint8Array(8));
      words[iov >> 2] = data;
      words[(iov >> 2) + 1] = text.length;
      const r = f('fd_write')(fd, iov, 1, n);
      return r === 0 ? words[n >> 2] : -r;
    },
    read(fd, size) {
      const data = put(new Uint8Array(size)), iov = put(new Uint8Array(8)), n = put(new Uint8Array(8));
      words[iov >> 2] = data;
      words[(iov >> 2) + 1] = size;
      const r = f('fd_read')(fd, iov, 1, n);
      return r === 0 ? new TextDecoder().decode(heap.subarray(data, data + words[n >> 2])) : -r;
    },
    // [mode, size] of a path (lstat) or a descriptor (fstat), or the error.
    stat(what) {
      const buf = put(new Uint8Array(88));
      const r = typeof what === 'number' ? f('__syscall_fstat64')(what, buf) : f('__syscall_lstat64')(str(what), buf);
      return r < 0 ? r : [words[(buf + 12) >> 2], words[(buf + 40) >> 2]];
    },
    statAt: (dirfd, name) => {
      const buf = put(new Uint8Array(88));
      const r = f('__syscall_fstatat64')(dirfd, str(name), buf, 256);
      return r < 0 ? r : [words[(buf + 12) >> 2], words[(buf + 40) >> 2]];
    },
    rename: (a, b) => f('__syscall_rename')(str(a), str(b)),
    unlink: (p) => f('__syscall_unlink')(str(p)),
    chmod: (p, mode) => f('__syscall_chmod')(str(p), mode),
    truncate: (fd, n) => f('__syscall_ftruncate64')(fd, n, 0),
    // The names a folder's descriptor lists, read a few entries at a time.
    list(fd) {
      const names = [], buf = put(new Uint8Array(600));
      for (let n; (n = f('__syscall_getdents64')(fd, buf, 600)) > 0;) {
        for (let at = buf; at < buf + n; at += heap[at + 16] | heap[at + 17] << 8) {
          let name = '';
          for (let p = at + 19; heap[p]; p++) name += String.fromCharCode(heap[p]);
          names.push(name);
        }
      }
      return names;
    },
  };
  return sys;
}

test('a save as the program makes it: a new file under a name nobody holds, written, renamed over the old', () => {
  const s = folder();
  const old = s.open('Kelpin.hsc', O.WRONLY | O.CREAT | O.EXCL);
  assert.equal(s.write(old, 'old table'), 9);
  s.close(old);
  const reader = s.open('Kelpin.hsc', O.RDONLY);
  const tmp = s.open('Kelpin.hsc.host-1-0.tmp', O.WRONLY | O.CREAT | O.EXCL, 0o600);
  assert.equal(s.open('Kelpin.hsc.host-1-0.tmp', O.WRONLY | O.CREAT | O.EXCL), E.EXIST);
  s.write(tmp, 'new table!');
  assert.deepEqual(s.stat(tmp), [0o100600, 10]);
  s.close(tmp);
  assert.equal(s.rename('Kelpin.hsc.host-1-0.tmp', 'Kelpin.hsc'), 0);
  assert.equal(s.stat('Kelpin.hsc.host-1-0.tmp'), E.NOENT);
  assert.equal(s.read(s.open('/kelpin/Kelpin.hsc', O.RDONLY), 100), 'new table!');
  // A descriptor opened before the rename still reads the file it opened.
  assert.equal(s.read(reader, 100), 'old table');
  assert.deepEqual(Array.from(s.KF.readFile('Kelpin.hsc')), Array.from(new TextEncoder().encode('new table!')));
});

test('answers a real folder gives', () => {
  const s = folder();
  s.close(s.open('file', O.WRONLY | O.CREAT));
  s.KF.mkdirTree('/kelpin/rounds');
  const cases = [
    ['a name under a file', () => s.open('file/x', O.RDONLY), E.NOTDIR],
    ['a name under a missing folder', () => s.open('none/x', O.WRONLY | O.CREAT), E.NOENT],
    ['a missing file without O_CREAT', () => s.open('none', O.RDONLY), E.NOENT],
    ['a folder opened for writing', () => s.open('rounds', O.WRONLY), E.ISDIR],
    ['a file opened as a folder', () => s.open('file', O.RDONLY | O.DIRECTORY), E.NOTDIR],
    ['a folder unlinked', () => s.unlink('rounds'), E.ISDIR],
    ['a folder renamed into itself', () => s.rename('rounds', 'rounds/inner'), E.INVAL],
    ['a file renamed over a folder', () => s.rename('file', 'rounds'), E.ISDIR],
    ['a missing file unlinked', () => s.unlink('none'), E.NOENT],
    ['a descriptor never opened', () => s.stat(77), E.BADF],
  ];
  for (const [what, call, want] of cases) assert.equal(call(), want, what);
});

test('the permission bits: a file without them is refused, as a read-only Top Ten on the desktop is', () => {
  const s = folder();
  s.close(s.open('Kelpin.hsc', O.WRONLY | O.CREAT, 0o444));
  assert.equal(s.open('Kelpin.hsc', O.RDWR), E.ACCES);
  assert.ok(s.open('Kelpin.hsc', O.RDONLY) > 2);
  assert.equal(s.chmod('Kelpin.hsc', 0o644), 0);
  assert.ok(s.open('Kelpin.hsc', O.RDWR) > 2);
  assert.deepEqual(s.stat('Kelpin.hsc'), [0o100644, 0]);
});

test('a folder lists its names, and a name is stated relative to the folder\'s descriptor', () => {
  const s = folder();
  const names = ['Kelpin.hsc', 'a.tmp', 'b.tmp', 'c.tmp'];
  for (const n of names) s.close(s.open(n, O.WRONLY | O.CREAT));
  s.write(s.open('b.tmp', O.WRONLY | O.APPEND), 'xyz');
  const dir = s.open('.', O.RDONLY | O.DIRECTORY);
  assert.deepEqual(s.list(dir), ['.', '..', ...names]);  // 280-byte entries, two to a read here
  assert.deepEqual(s.statAt(dir, 'b.tmp'), [0o100644, 3]);
  assert.equal(s.statAt(dir, 'gone'), E.NOENT);
});

test('truncating shortens a file, and lengthening it fills with zeros', () => {
  const s = folder();
  const fd = s.open('f', O.RDWR | O.CREAT);
  s.write(fd, 'abcdef');
  assert.equal(s.truncate(fd, 2), 0);
  assert.equal(s.truncate(fd, 4), 0);
  assert.deepEqual(Array.from(s.KF.readFile('f')), [97, 98, 0, 0]);
  assert.equal(s.truncate(s.open('f', O.RDONLY), 1), E.INVAL);
});

test('standard output and error reach the page a whole line at a time', () => {
  const s = folder();
  s.write(1, 'Runtime error 002 at 0000:0000.\nhalf');
  s.write(2, 'kelpin: a line\n');
  assert.deepEqual(s.printed, {out: ['Runtime error 002 at 0000:0000.'], err: ['kelpin: a line']});
  s.write(1, ' a line\n');
  assert.deepEqual(s.printed.out, ['Runtime error 002 at 0000:0000.', 'half a line']);
});
