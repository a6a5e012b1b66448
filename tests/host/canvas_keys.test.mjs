// The web page's keyboard: DOM key events as the canvas device's JS library
// turns them into the shared key map's terms (host/keymap.h). What the
// map then makes of them is tested natively (keymap_test.cpp); here it is the
// DOM side and the numbers both sides must agree on.
//
//   node --test tests/host/canvas_keys.test.mjs
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

const root = new URL('../../', import.meta.url);

// HostKeyId's enumerators and their values, read from the header.
function hostKeyIds() {
  const header = readFileSync(new URL('src/host/keymap.h', root), 'utf8');
  const body = header.match(/enum class HostKeyId[^{]*\{([^}]*)\}/)[1];
  const ids = {};
  let next = 0;
  for (const line of body.split('\n')) {
    const m = line.match(/^\s*(k\w+)(?:\s*=\s*(\d+))?,/);
    if (!m) continue;
    if (m[2] !== undefined) next = Number(m[2]);
    ids[m[1]] = next++;
  }
  return ids;
}

// The library's functions, run as emscripten runs them: its $ entries are
// globals by their names without the $.
function library() {
  const context = vm.createContext({});
  vm.runInContext('var LibraryManager = {library: {}}; function mergeInto(target, lib) { Object.assign(target, lib); }',
                  context);
  vm.runInContext(readFileSync(new URL('web/canvas_device.js', root), 'utf8'), context);
  vm.runInContext(`for (const name of Object.keys(LibraryKelpinCanvas))
                     if (name.startsWith('$') && !name.includes('__')) globalThis[name.slice(1)] = LibraryKelpinCanvas[name];`,
                  context);
  return context;
}

function keydown({key, code = '', shift = false, ctrl = false, alt = false, altGraph = false}) {
  return {
    key, code, shiftKey: shift, ctrlKey: ctrl, altKey: alt, metaKey: false,
    getModifierState: (name) => name === 'AltGraph' && altGraph,
  };
}

const ids = hostKeyIds();
const lib = library();
const K = (name) => ids[name];
const letter = (c) => ids.kLetterA + c.charCodeAt(0) - 97;
const digit = (d) => ids.kDigit0 + d;

test('named keys become the key map\'s ids, with the modifier bits', () => {
  const cases = [
    [{key: 'ArrowUp', code: 'ArrowUp'}, [1, K('kUp'), 0]],
    [{key: 'ArrowLeft', code: 'Numpad4'}, [1, K('kLeft'), 0]],  // keypad with Num Lock off
    [{key: 'PageDown', code: 'PageDown', alt: true}, [1, K('kPageDown'), 4]],
    [{key: 'Home', code: 'Home', shift: true}, [1, K('kHome'), 1]],
    [{key: 'Insert', code: 'Numpad0'}, [1, K('kInsert'), 0]],
    [{key: 'Delete', code: 'Delete', ctrl: true}, [1, K('kDelete'), 2]],
    [{key: 'Clear', code: 'Numpad5'}, [1, K('kKeypad5'), 0]],
    [{key: 'F1', code: 'F1'}, [1, K('kF1'), 0]],
    [{key: 'F10', code: 'F10', shift: true}, [1, K('kF10'), 1]],
    [{key: 'F12', code: 'F12'}, [1, K('kF12'), 0]],
    [{key: 'Enter', code: 'NumpadEnter', ctrl: true}, [1, K('kEnter'), 2]],
    [{key: 'Escape', code: 'Escape'}, [1, K('kEscape'), 0]],
    [{key: 'Backspace', code: 'Backspace'}, [1, K('kBackspace'), 0]],
    [{key: 'Tab', code: 'Tab', shift: true}, [1, K('kTab'), 1]],
    [{key: 'Pause', code: 'Pause', ctrl: true}, [1, K('kPause'), 2]],
    [{key: 'Cancel', code: 'Pause', ctrl: true}, [1, K('kPause'), 2]],  // Ctrl+Break on some systems
  ];
  for (const [event, expected] of cases)
    assert.deepEqual(Array.from(lib.KC_keyEvent(keydown(event))), expected, JSON.stringify(event));
});

test('Ctrl and Alt letters and Alt digits are keys; by the layout\'s letter, else by place', () => {
  const cases = [
    [{key: 'a', code: 'KeyA', ctrl: true}, [1, letter('a'), 2]],
    [{key: 'Z', code: 'KeyZ', ctrl: true, shift: true}, [1, letter('z'), 3]],
    [{key: 'z', code: 'KeyY', ctrl: true}, [1, letter('z'), 2]],  // German layout: z where the US y is
    [{key: 'q', code: 'KeyQ', alt: true}, [1, letter('q'), 4]],
    [{key: 'й', code: 'KeyQ', alt: true}, [1, letter('q'), 4]],  // no Latin letter: the key's place
    [{key: '1', code: 'Digit1', alt: true}, [1, digit(1), 4]],
    [{key: '0', code: 'Digit0', alt: true}, [1, digit(0), 4]],
    [{key: '5', code: 'Digit5', ctrl: true}, [1, digit(5), 2]],  // the map leaves it to text
  ];
  for (const [event, expected] of cases)
    assert.deepEqual(Array.from(lib.KC_keyEvent(keydown(event))), expected, JSON.stringify(event));
});

test('typed characters are text, AltGr included; bare modifiers are nothing', () => {
  const cases = [
    [{key: 'a', code: 'KeyA'}, [2, 0x61]],
    [{key: 'A', code: 'KeyA', shift: true}, [2, 0x41]],
    [{key: ' ', code: 'Space'}, [2, 0x20]],
    [{key: 'ü', code: 'BracketLeft'}, [2, 0xfc]],
    [{key: '5', code: 'Numpad5'}, [2, 0x35]],  // keypad with Num Lock on
    [{key: '@', code: 'KeyQ', ctrl: true, alt: true, altGraph: true}, [2, 0x40]],  // AltGr+Q, German layout
    [{key: '\u{1F600}', code: ''}, [2, 0x1f600]],  // one character, two UTF-16 units
    [{key: 'Shift', code: 'ShiftLeft', shift: true}, null],
    [{key: 'Dead', code: 'Equal'}, null],
    [{key: 'Unidentified', code: ''}, null],
    [{key: 'x', code: 'KeyX', ctrl: false, alt: false, altGraph: true}, [2, 0x78]],
  ];
  for (const [event, expected] of cases) {
    const got = lib.KC_keyEvent(keydown(event));
    assert.deepEqual(got && Array.from(got), expected, JSON.stringify(event));
  }
});
