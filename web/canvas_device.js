// The page side of the canvas device (src/host/canvas_device.cpp).
//
// The page hands in, through the module's options, `canvas` (the 640 x 480
// canvas), optionally `textInput` (a hidden text field that brings up a touch
// screen's keyboard) and the callbacks `onFirstFrame`, `onFullScreenKey` and
// `onEnded(code)`. DOM events are queued here as four numbers each and taken
// by the device whenever the program polls or wakes from a sleep; nothing
// calls into the program while it sleeps. A gamepad (the Gamepad API's
// standard mapping) is read on a timer of its own, its changes queued the
// same way; `onPad(connected)` tells the page when one comes or goes. `requestClose()` is set on the
// module once the screen is open.

var LibraryKelpinCanvas = {
  $KC: {
    queue: [],
    context: null,
    image: null,
    shown: false,
    listening: false,
    composing: false,
    listeners: null,  // the AbortController every listener of the open screen goes with
    names: null,
    typing: false,   // the program is taking a name (the device tells)
    down: {},        // the fingers on the canvas, by pointer id
    gesture: null,   // the first finger: {id, x, y, sx, sy, cell, off}
    pad: null,       // the pad read last: {index, pressed: [...], x, y}, or null
    padTimer: 0,
    cursor: null,    // the cell cursor's frame and pointer: {frame, arrow, at}
  },

  // The standard mapping's buttons in the device's order (PadButton): A, B,
  // X, Y, Back, Start, and the d-pad's up, down, left, right.
  $KC_padButtons: [0, 1, 2, 3, 8, 9, 12, 13, 14, 15],

  // Reads the first pad and queues what changed since the last read: often
  // while one is there (a short press is not missed), seldom while none is.
  $KC_padPoll__deps: ['$KC', '$KC_push', '$KC_padButtons'],
  $KC_padPoll: function() {
    KC.padTimer = 0;
    if (!KC.listening) return;
    var pads = navigator.getGamepads ? navigator.getGamepads() : [];
    var pad = null;
    for (var i = 0; pads && i < pads.length; i++) {
      if (pads[i] && pads[i].connected && (!KC.pad || KC.pad.index === pads[i].index)) {
        pad = pads[i];
        break;
      }
    }
    if (!pad && KC.pad) {
      KC.pad = null;
      KC_push(8, 0, 0, 0);
      if (Module['onPad']) Module['onPad'](false);
    } else if (pad) {
      if (!KC.pad) {
        KC.pad = {index: pad.index, pressed: [], x: 0, y: 0};
        if (Module['onPad']) Module['onPad'](true);
      }
      KC_padButtons.forEach(function(b, n) {
        var down = !!(pad.buttons[b] && pad.buttons[b].pressed);
        if (down !== !!KC.pad.pressed[n]) KC_push(6, n, down ? 1 : 0, 0);
        KC.pad.pressed[n] = down;
      });
      var x = Math.round((pad.axes[0] || 0) * 32767), y = Math.round((pad.axes[1] || 0) * 32767);
      if (x !== KC.pad.x || y !== KC.pad.y) KC_push(7, x, y, 0);
      KC.pad.x = x;
      KC.pad.y = y;
    }
    KC.padTimer = setTimeout(KC_padPoll, KC.pad ? 8 : 250);
  },

  // Frames the cell cursor's spot (screen pixels, corners included) and puts
  // a pointer at (x, y), over the canvas; shown 0 takes them away.
  $KC_showCursor__deps: ['$KC'],
  $KC_showCursor: function() {
    var c = KC.cursor, canvas = Module['canvas'];
    if (!c) return;
    var at = c.at;
    if (!at) {
      c.frame.style.display = c.arrow.style.display = 'none';
      return;
    }
    var r = canvas.getBoundingClientRect(), box = canvas.parentNode.getBoundingClientRect();
    var kx = r.width / canvas.width, ky = r.height / canvas.height;
    var left = r.left - box.left, top = r.top - box.top;
    c.frame.style.left = left + at[0] * kx - 2 + 'px';
    c.frame.style.top = top + at[1] * ky - 2 + 'px';
    c.frame.style.width = (at[2] - at[0] + 1) * kx + 'px';
    c.frame.style.height = (at[3] - at[1] + 1) * ky + 'px';
    c.arrow.style.left = left + (at[4] + 0.5) * kx + 'px';
    c.arrow.style.top = top + (at[5] + 0.5) * ky + 'px';
    c.frame.style.display = c.arrow.style.display = 'block';
  },

  kelpin_canvas_cursor__deps: ['$KC', '$KC_showCursor'],
  kelpin_canvas_cursor: function(shown, x1, y1, x2, y2, x, y) {
    var canvas = Module['canvas'];
    if (!KC.cursor) {
      var frame = document.createElement('div'), arrow = document.createElement('div');
      frame.style.cssText = 'position:absolute;display:none;z-index:2;pointer-events:none;box-sizing:content-box;' +
                            'border:2px solid #fff;outline:1px solid #000';
      arrow.style.cssText = 'position:absolute;display:none;z-index:3;pointer-events:none;width:12px;height:19px';
      arrow.innerHTML = '<svg width="12" height="19" viewBox="0 0 12 19"><path d="M.5 .5v15l3.6-3.5 2.6 6 2.2-1-2.5-5.8h5z" ' +
                        'fill="#fff" stroke="#000"/></svg>';
      frame.dataset.cursor = 'frame';
      arrow.dataset.cursor = 'pointer';
      canvas.parentNode.appendChild(frame);
      canvas.parentNode.appendChild(arrow);
      KC.cursor = {frame: frame, arrow: arrow, at: null};
    }
    KC.cursor.at = shown ? [x1, y1, x2, y2, x, y] : null;
    KC_showCursor();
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

  // A pointer event's place on the canvas in screen pixels, or null off it.
  $KC_at__deps: ['$KC'],
  $KC_at: function(e) {
    var canvas = Module['canvas'], r = canvas.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return null;
    var x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
    var y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
    return x >= 0 && y >= 0 && x < canvas.width && y < canvas.height ? [x, y] : null;
  },

  // The board cell [column, row] under a screen point, or null.
  $KC_cell: function(at) {
    if (!at) return null;
    var c = Math.floor((at[0] - 8) / 24), r = Math.floor((at[1] - 24) / 24);
    return c >= 1 && c <= 18 && r >= 1 && r <= 10 ? [c, r] : null;
  },

  // One finger's down (0), move (1), up (2) or cancel (3).
  $KC_touch__deps: ['$KC', '$KC_at', '$KC_cell', '$KC_push', '$KC_loupe'],
  $KC_touch: function(e, what) {
    var g = KC.gesture, at = KC_at(e);
    if (what === 0) {
      KC.down[e.pointerId] = true;
      if (Object.keys(KC.down).length > 1) {
        if (g) g.off = true;  // a second finger: a pinch, never a click
      } else {
        g = KC.gesture = {id: e.pointerId, x: 0, y: 0, sx: e.clientX, sy: e.clientY, cell: KC_cell(at), off: !at};
      }
    } else if (what >= 2) {
      delete KC.down[e.pointerId];
    }
    if (!g || g.id !== e.pointerId) return;
    if (what === 3) g.off = true;
    if (!g.off && at) {
      g.x = at[0];
      g.y = at[1];
      if (g.cell) {
        var c = KC_cell(at);
        if (!c || Math.abs(c[0] - g.cell[0]) > 1 || Math.abs(c[1] - g.cell[1]) > 1) g.off = true;
      } else if (Math.abs(e.clientX - g.sx) > 12 || Math.abs(e.clientY - g.sy) > 12) {
        g.off = true;
      }
    } else if (!at) {
      g.off = true;
    }
    if (what >= 2) {
      KC.gesture = null;
      KC_loupe(null);
      if (g.off || what === 3 || Object.keys(KC.down).length) return;
      // While the program takes a name it reads no clicks: a tap opens the
      // on-screen keyboard instead (a focus in a tap's own handler does).
      if (KC.typing) {
        if (Module['textInput']) Module['textInput'].focus({preventScroll: true});
        return;
      }
      KC_push(3, 0, g.x, g.y);
      return;
    }
    KC_loupe(g, e);
  },

  // Shows (or, for no gesture, hides) the loupe: the 5 x 3 cells around the
  // one under the finger, magnified, that one framed, above the finger (below
  // it near the top of the screen).
  $KC_loupe__deps: ['$KC', '$KC_cell'],
  $KC_loupe: function(g, e) {
    var loupe = Module['loupe'];
    if (!loupe) return;
    var cell = g && !g.off && g.cell && !KC.typing ? KC_cell([g.x, g.y]) : null;
    if (!cell) {
      loupe.style.display = 'none';
      return;
    }
    var ratio = window.devicePixelRatio || 1, zoom = 1.5, w = 120 * zoom, h = 72 * zoom;
    if (loupe.width !== Math.round(w * ratio)) {
      loupe.width = Math.round(w * ratio);
      loupe.height = Math.round(h * ratio);
      loupe.style.width = w + 'px';
      loupe.style.height = h + 'px';
    }
    var c = loupe.getContext('2d'), k = loupe.width / 120;
    c.imageSmoothingEnabled = false;
    c.fillStyle = '#000';
    c.fillRect(0, 0, loupe.width, loupe.height);
    c.drawImage(Module['canvas'], 24 * cell[0] - 40, 24 * cell[1], 120, 72, 0, 0, loupe.width, loupe.height);
    c.lineWidth = Math.max(2, Math.round(2 * ratio));
    c.strokeStyle = '#000';
    c.strokeRect(48 * k - c.lineWidth, 24 * k - c.lineWidth, 24 * k + 2 * c.lineWidth, 24 * k + 2 * c.lineWidth);
    c.strokeStyle = '#fff';
    c.strokeRect(48 * k, 24 * k, 24 * k, 24 * k);
    var frame = loupe.parentNode.getBoundingClientRect();
    var left = Math.max(0, Math.min(window.innerWidth - w, e.clientX - w / 2));
    var top = e.clientY - h - 56 >= 0 ? e.clientY - h - 56 : e.clientY + 56;
    loupe.style.left = left - frame.left + 'px';
    loupe.style.top = top - frame.top + 'px';
    loupe.style.display = 'block';
  },

  kelpin_canvas_open__deps: ['$KC', '$KC_names', '$KC_keyEvent', '$KC_push', '$KC_text', '$KC_at', '$KC_touch', '$KC_loupe',
                             '$KC_padPoll', '$KC_showCursor'],
  kelpin_canvas_open: function() {
    if (KC.listening) return;
    var canvas = Module['canvas'], input = Module['textInput'];
    var h = {};
    h.keydown = function(e) {
      // The page's own controls keep their keys while they have the focus;
      // Escape gives the keyboard back to the game.
      var focused = document.activeElement;
      if (focused && focused !== document.body && focused !== canvas && focused !== input &&
          focused !== document.documentElement) {
        if (e.key === 'Escape') {
          e.preventDefault();
          canvas.focus();
        }
        return;
      }
      // F12 never reaches the game (the BIOS the game was made for never
      // delivered it): it takes the focus to the page's controls.
      if (e.key === 'F12') {
        e.preventDefault();
        if (Module['onFocusKey']) Module['onFocusKey']();
        return;
      }
      if (e.isComposing || e.keyCode === 229) return;  // an input method: its text comes by `input`
      if (e.key === 'Enter' && e.altKey) {
        // Alt+Enter belongs to the page: full screen, never the game.
        e.preventDefault();
        if (Module['onFullScreenKey']) Module['onFullScreenKey']();
        return;
      }
      var ev = KC_keyEvent(e);
      if (!ev) return;
      // A held key repeats; the device tells a repeat (a held Space clicks once).
      KC_push(ev[0], ev[1], (ev[2] || 0) | (e.repeat ? 8 : 0), 0);
      // The browser keeps its own shortcuts (Ctrl or Cmd combinations, reload,
      // full screen, developer tools); everything else is the game's alone.
      if (!e.ctrlKey && !e.metaKey && e.key !== 'F5' && e.key !== 'F11') e.preventDefault();
    };
    h.pointerdown = function(e) {
      e.preventDefault();
      if (canvas.setPointerCapture) {
        try { canvas.setPointerCapture(e.pointerId); } catch (err) {}
      }
      if (e.pointerType === 'touch') {
        KC_touch(e, 0);
        return;
      }
      // A click on the picture gives it the keyboard (from the hidden field
      // or a control of the page).
      if (document.activeElement !== canvas) canvas.focus({preventScroll: true});
    };
    h.pointermove = function(e) {
      if (e.pointerType === 'touch') {
        KC_touch(e, 1);
        return;
      }
      // The cell cursor starts from the mouse's place, and lets go when it moves.
      var at = KC_at(e);
      if (at) KC_push(5, at[0], at[1], 0);
    };
    h.resize = KC_showCursor;
    h.pointercancel = function(e) {
      if (e.pointerType === 'touch') KC_touch(e, 3);
    };
    h.pointerup = function(e) {
      if (e.pointerType === 'touch') {
        KC_touch(e, 2);
        return;
      }
      // DOM buttons are 0 left, 1 middle, 2 right; the mouse driver's are 0 left, 1 right, 2 middle.
      var button = e.button === 0 ? 0 : e.button === 2 ? 1 : e.button === 1 ? 2 : -1;
      var at = KC_at(e);
      if (button >= 0 && at) KC_push(3, button, at[0], at[1]);
    };
    // While a name is being typed, leaving the page asks first; and when the
    // page goes out of sight (a phone's home key, the tab switched or closed)
    // the program gets the window's close request, which saves the name
    // typed so far, as a desktop's logout does.
    h.beforeunload = function(e) {
      if (!KC.typing) return;
      e.preventDefault();
      e.returnValue = '';
    };
    h.hidden = function(e) {
      if (KC.typing && (e.type === 'pagehide' || document.visibilityState === 'hidden')) KC_push(4, 0, 0, 0);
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
    // A second finger anywhere on the page (a link, the page's lines) while one
    // is on the board makes that touch no click, as one on the board does.
    h.otherdown = function(e) {
      if (e.pointerType === 'touch' && e.target !== canvas && KC.gesture) {
        KC.gesture.off = true;
        KC_loupe(null);
      }
    };
    // Every listener goes with one signal, aborted when the screen closes.
    KC.listeners = new AbortController();
    var on = function(target, type, handler, capture) {
      target.addEventListener(type, handler, {signal: KC.listeners.signal, capture: !!capture});
    };
    on(window, 'keydown', h.keydown);
    on(window, 'resize', h.resize);
    on(window, 'beforeunload', h.beforeunload);
    on(window, 'pagehide', h.hidden);
    on(window, 'pointerdown', h.otherdown, true);
    on(document, 'visibilitychange', h.hidden);
    on(canvas, 'pointerdown', h.pointerdown);
    on(canvas, 'pointermove', h.pointermove);
    on(canvas, 'pointerup', h.pointerup);
    on(canvas, 'pointercancel', h.pointercancel);
    on(canvas, 'contextmenu', h.contextmenu);
    if (input) {
      on(input, 'input', h.input);
      on(input, 'compositionstart', h.compositionstart);
      on(input, 'compositionend', h.compositionend);
    }
    KC.listening = true;
    KC_padPoll();
    // The page ends the program this way to start it again (a Top Ten loaded
    // between rounds): as a window's close, so nothing is lost.
    Module['requestClose'] = function() { KC_push(4, 0, 0, 0); };
  },

  // The device's word that the program takes a name (1) or no longer (0).
  // When it ends the hidden field lets go, so a phone's keyboard goes away.
  kelpin_canvas_typing__deps: ['$KC'],
  kelpin_canvas_typing: function(typing) {
    KC.typing = !!typing;
    var input = Module['textInput'];
    if (!typing && input && document.activeElement === input) input.blur();
    if (Module['onTyping']) Module['onTyping'](KC.typing);
  },

  kelpin_canvas_close__deps: ['$KC', '$KC_loupe', '$KC_showCursor'],
  kelpin_canvas_close: function() {
    var canvas = Module['canvas'];
    if (KC.listeners) KC.listeners.abort();
    KC.listeners = null;
    KC.listening = false;
    KC.queue = [];
    KC.down = {};
    KC.gesture = null;
    KC_loupe(null);
    if (KC.padTimer) clearTimeout(KC.padTimer);
    KC.padTimer = 0;
    if (KC.pad && Module['onPad']) Module['onPad'](false);
    KC.pad = null;
    if (KC.cursor) KC.cursor.at = null;
    KC_showCursor();
    canvas.style.cursor = '';
    // Leaving graphics: the screen goes black, as the text screen came up
    // (a watched round's last picture stays, for the viewer to see its end).
    if (KC.context && !Module['keepPicture']) {
      KC.context.fillStyle = '#000';
      KC.context.fillRect(0, 0, canvas.width, canvas.height);
    }
  },

  kelpin_canvas_pointer: function(visible) {
    Module['canvas'].style.cursor = visible ? 'default' : 'none';
  },

  kelpin_canvas_present__deps: ['$KC', '$KC_showCursor'],
  kelpin_canvas_present: function(rgba, x, y, width, height) {
    var canvas = Module['canvas'];
    // The whole screen as ImageData over the program's own buffer: no copy,
    // and putImageData takes only the dirty rectangle of it.
    if (!KC.image || KC.image.data.buffer !== HEAPU8.buffer) {
      KC.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, canvas.width * canvas.height * 4),
                               canvas.width, canvas.height);
    }
    KC.context.putImageData(KC.image, 0, 0, x, y, width, height);
    if (KC.cursor && KC.cursor.at) KC_showCursor();  // the page may have laid the canvas out anew
    if (Module['onPresent']) Module['onPresent'](x, y, width, height);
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
