// The page side of the canvas device (src/host/canvas_device.cpp).
//
// The page hands in, through the module's options, `canvas` (the 640 x 480
// canvas), optionally `textInput` (a hidden text field that brings up a touch
// screen's keyboard) and the callbacks `onFirstFrame`, `onFullScreenKey` and
// `onEnded(code)`. DOM events are queued here as four numbers each and taken
// by the device whenever the program polls or wakes from a sleep; nothing
// calls into the program while it sleeps. `requestClose()` is set on the
// module once the screen is open.

var LibraryKelpinCanvas = {
  $KC: {
    queue: [],
    context: null,
    image: null,
    shown: false,
    listening: false,
    composing: false,
    handlers: null,
    names: null,
  },

  // Keys by their DOM `key` value, as the device's HostKeyId numbers. Kept
  // as text and parsed once, so that no minifier renames the key names.
  $KC_names__deps: ['$KC'],
  $KC_names: function(key) {
    if (!KC.names) {
      KC.names = {};
      ('ArrowUp:1 Up:1 ArrowDown:2 Down:2 ArrowLeft:3 Left:3 ArrowRight:4 Right:4 Home:5 End:6 PageUp:7 ' +
       'PageDown:8 Insert:9 Delete:10 Del:10 F1:11 F2:12 F3:13 F4:14 F5:15 F6:16 F7:17 F8:18 F9:19 F10:20 ' +
       'F11:21 F12:22 Clear:23 Enter:24 Escape:25 Esc:25 Backspace:26 Tab:27 Pause:28 Cancel:28')
        .split(' ').forEach(function(pair) {
          var at = pair.indexOf(':');
          KC.names[pair.slice(0, at)] = +pair.slice(at + 1);
        });
    }
    return KC.names.hasOwnProperty(key) ? KC.names[key] : 0;
  },

  $KC_keyEvent__deps: ['$KC', '$KC_names'],
  // A keydown as the device's terms: [1, key, modifiers] for keys the BIOS
  // codes itself, [2, character] for typed text, or null for neither.
  $KC_keyEvent: function(e) {
    var altGraph = e.getModifierState && e.getModifierState('AltGraph');
    var ctrl = e.ctrlKey && !altGraph, alt = e.altKey && !altGraph;
    var mods = (e.shiftKey ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0);
    var key = e.key || '';
    var named = KC_names(key);
    if (named) return [1, named, mods];
    if (ctrl || alt) {
      // Ctrl and Alt letters by the letter the layout puts on the key, and by
      // the key's place where the layout has no Latin letter there.
      var letter = /^[a-z]$/i.test(key) ? key.toLowerCase() : /^Key[A-Z]$/.test(e.code) ? e.code.charAt(3).toLowerCase() : '';
      if (letter) return [1, 64 + letter.charCodeAt(0) - 97, mods];
      if (/^Digit[0-9]$/.test(e.code)) return [1, 96 + e.code.charCodeAt(5) - 48, mods];
      return null;
    }
    var chars = Array.from(key);
    if (chars.length === 1) return [2, chars[0].codePointAt(0)];
    return null;
  },

  $KC_push__deps: ['$KC'],
  $KC_push: function(kind, a, b, c) {
    // Like the BIOS buffer, the queue does not grow without bound.
    if (KC.queue.length < 4 * 256) KC.queue.push(kind, a | 0, b | 0, c | 0);
  },

  $KC_text__deps: ['$KC_push'],
  $KC_text: function(s) {
    if (!s) return;
    for (var ch of s) KC_push(2, ch.codePointAt(0), 0, 0);
  },

  kelpin_canvas_available__deps: ['$KC'],
  kelpin_canvas_available: function() {
    var canvas = Module['canvas'];
    if (!canvas || !canvas.getContext) return 0;
    KC.context = canvas.getContext('2d', {alpha: false});
    return KC.context ? 1 : 0;
  },

  kelpin_canvas_open__deps: ['$KC', '$KC_names', '$KC_keyEvent', '$KC_push', '$KC_text'],
  kelpin_canvas_open: function() {
    if (KC.listening) return;
    var canvas = Module['canvas'], input = Module['textInput'];
    var h = {};
    h.keydown = function(e) {
      if (e.isComposing || e.keyCode === 229) return;  // an input method: its text comes by `input`
      if (e.key === 'Enter' && e.altKey) {
        // Alt+Enter belongs to the page: full screen, never the game.
        e.preventDefault();
        if (Module['onFullScreenKey']) Module['onFullScreenKey']();
        return;
      }
      var ev = KC_keyEvent(e);
      if (!ev) return;
      KC_push(ev[0], ev[1], ev[2] || 0, 0);
      // The browser keeps its own shortcuts (Ctrl or Cmd combinations, reload,
      // full screen, developer tools); everything else is the game's alone.
      if (!e.ctrlKey && !e.metaKey && e.key !== 'F5' && e.key !== 'F11' && e.key !== 'F12') e.preventDefault();
    };
    h.pointerdown = function(e) {
      e.preventDefault();
      if (canvas.setPointerCapture) {
        try { canvas.setPointerCapture(e.pointerId); } catch (err) {}
      }
      if (input && document.activeElement === input && e.pointerType === 'mouse') input.blur();
    };
    h.pointerup = function(e) {
      // DOM buttons are 0 left, 1 middle, 2 right; the mouse driver's are 0 left, 1 right, 2 middle.
      var button = e.button === 0 ? 0 : e.button === 2 ? 1 : e.button === 1 ? 2 : -1;
      if (button < 0) return;
      var r = canvas.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) return;
      var x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
      var y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
      KC_push(3, button, x, y);
    };
    h.contextmenu = function(e) { e.preventDefault(); };
    // A touch screen's keyboard types into the hidden field: whole characters
    // by `input`, a word of an input method when its composition ends.
    h.input = function(e) {
      if (e.isComposing || KC.composing) return;
      if (e.inputType && e.inputType.indexOf('delete') === 0) KC_push(1, KC_names('Backspace'), 0, 0);
      else KC_text(e.data != null ? e.data : input.value);
      input.value = '';
    };
    h.compositionstart = function() { KC.composing = true; };
    h.compositionend = function(e) {
      KC.composing = false;
      KC_text(e.data);
      input.value = '';
    };
    window.addEventListener('keydown', h.keydown);
    canvas.addEventListener('pointerdown', h.pointerdown);
    canvas.addEventListener('pointerup', h.pointerup);
    canvas.addEventListener('contextmenu', h.contextmenu);
    if (input) {
      input.addEventListener('input', h.input);
      input.addEventListener('compositionstart', h.compositionstart);
      input.addEventListener('compositionend', h.compositionend);
    }
    KC.handlers = h;
    KC.listening = true;
    // The page ends the program this way to start it again (a Top Ten loaded
    // between rounds): as a window's close, so nothing is lost.
    Module['requestClose'] = function() { KC_push(4, 0, 0, 0); };
  },

  kelpin_canvas_close__deps: ['$KC'],
  kelpin_canvas_close: function() {
    var canvas = Module['canvas'], input = Module['textInput'], h = KC.handlers;
    if (KC.listening && h) {
      window.removeEventListener('keydown', h.keydown);
      canvas.removeEventListener('pointerdown', h.pointerdown);
      canvas.removeEventListener('pointerup', h.pointerup);
      canvas.removeEventListener('contextmenu', h.contextmenu);
      if (input) {
        input.removeEventListener('input', h.input);
        input.removeEventListener('compositionstart', h.compositionstart);
        input.removeEventListener('compositionend', h.compositionend);
      }
    }
    KC.listening = false;
    KC.handlers = null;
    KC.queue = [];
    canvas.style.cursor = '';
    // Leaving graphics: the screen goes black, as the text screen came up.
    if (KC.context) {
      KC.context.fillStyle = '#000';
      KC.context.fillRect(0, 0, canvas.width, canvas.height);
    }
  },

  kelpin_canvas_pointer: function(visible) {
    Module['canvas'].style.cursor = visible ? 'default' : 'none';
  },

  kelpin_canvas_present__deps: ['$KC'],
  kelpin_canvas_present: function(rgba, x, y, width, height) {
    var canvas = Module['canvas'];
    // The whole screen as ImageData over the program's own buffer: no copy,
    // and putImageData takes only the dirty rectangle of it.
    if (!KC.image || KC.image.data.buffer !== HEAPU8.buffer) {
      KC.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, canvas.width * canvas.height * 4),
                               canvas.width, canvas.height);
    }
    KC.context.putImageData(KC.image, 0, 0, x, y, width, height);
    if (!KC.shown) {
      KC.shown = true;
      performance.mark('kelpin-first-frame');
      if (Module['onFirstFrame']) Module['onFirstFrame']();
    }
  },

  kelpin_canvas_next_event__deps: ['$KC'],
  kelpin_canvas_next_event: function(event) {
    if (KC.queue.length === 0) return 0;
    var q = KC.queue.splice(0, 4);
    for (var i = 0; i < 4; i++) HEAP32[(event >> 2) + i] = q[i];
    return 1;
  },

  // The program's end, told to the page just before exit().
  kelpin_page_ended: function(code) {
    if (Module['onEnded']) Module['onEnded'](code);
  },
};

mergeInto(LibraryManager.library, LibraryKelpinCanvas);
