// The page's "Load a Top Ten" refuses a file from which the game's reader
// takes no record. The page decides by a mirror of the reader's rule
// (Module.holdsScoreRecord in web/storage.js); here it meets the same files,
// named for the verdict, that the C++ reader is held to
// (ScoreFileHoldsRecord in shared_table_test.cpp).
//
//   node --test tests/scores/top_ten_files.test.mjs
import assert from 'node:assert/strict';
import {readdirSync, readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

const root = new URL('../../', import.meta.url);
const folder = new URL('tests/scores/top_ten_files/', root);

// storage.js as the module runs it before main, with nothing of the file
// system or the browser: the mirror needs neither.
function pageModule() {
  const context = vm.createContext({Module: {}, FS: {}, IDBFS: {dbs: {}}, navigator: {}});
  vm.runInContext(readFileSync(new URL('web/storage.js', root), 'utf8'), context);
  return context.Module;
}

test('the page takes a file exactly when the reader takes a record from it', () => {
  const module = pageModule();
  const names = readdirSync(folder);
  assert.ok(names.length >= 10);
  for (const name of names) {
    const taken = name.startsWith('taken-');
    assert.ok(taken || name.startsWith('refused-'), name);
    assert.equal(module.holdsScoreRecord(new Uint8Array(readFileSync(new URL(name, folder)))), taken, name);
  }
});
