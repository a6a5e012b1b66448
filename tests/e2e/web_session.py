"""The game's web page played in headless Chromium, with the desktop session's interface.

A WebSession serves a built page folder (build-web) on 127.0.0.1, opens it in
a Chromium of its own on a fresh profile, and offers what the scenarios use of
harness.Session: click and keys in game pixels and key names, the picture read
off the canvas as palette indices, the end of the program and its files.

The page tells its state in document.body.dataset.state: "loading", then
"running" once the first frame shows, then "ended" (the program quit) or
"error" (#status holds the run-time error line). The program's folder is the
page's persistent storage, an IndexedDB database that the files are read from
(what a reload or a restart would find), not the program's memory.
"""

import base64
import functools
import http.server
import json
import os
import re
import shutil
import tempfile
import struct
import threading
import time
import zlib

import cdp
import harness as H
from harness import Failure, Picture, WIDTH, HEIGHT

# Where the page keeps the program's folder: the storage mount and its IndexedDB database.
STORAGE = "/kelpin"
IDB_VERSION, IDB_STORE = 21, "FILE_DATA"
FILE_MODE = 0o100666

CONTENT_TYPES = {".wasm": "application/wasm", ".js": "text/javascript", ".html": "text/html",
                 ".webmanifest": "application/manifest+json", ".json": "application/json", ".png": "image/png",
                 ".svg": "image/svg+xml", ".ico": "image/x-icon", ".css": "text/css", ".hsc": "text/plain"}


def read_png(data):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG, as the browser's screenshots are."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("expected a PNG screenshot")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or colour not in (2, 6) or interlace:
        raise Failure("a screenshot PNG this reader does not read: depth %d, colour type %d" % (depth, colour))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif f == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 255
        elif f == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
        elif f == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b, c = prev[i], prev[i - bpp] if i >= bpp else 0
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(bytes(line) if bpp == 3 else bytes(v for i, v in enumerate(line) if i % 4 != 3))
    return width, height, rows


class _Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **CONTENT_TYPES)
    cache_control = "no-cache"

    def end_headers(self):
        self.send_header("Cache-Control", self.cache_control)
        super().end_headers()

    def log_message(self, *args):
        pass


class Elsewhere:
    """The page as another server serves it (kelpin-server, run by the test): nothing to stop here."""

    def __init__(self, origin):
        self.origin = origin

    def stop(self):
        pass


class Server:
    """The page folder on 127.0.0.1 at a free port, from a thread of this process."""

    def __init__(self, root, cache_control="no-cache"):
        if not os.path.isfile(os.path.join(root, "index.html")):
            raise Failure("no web build at %s (make web builds it)" % root)
        handler = type("Handler", (_Handler,), {"cache_control": cache_control})
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(handler, directory=root))
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        """Stops serving (the network gone, for the page); a second call does nothing."""
        if self.thread.is_alive():
            self.httpd.shutdown()
            self.httpd.server_close()
            self.thread.join()


# The palette, as 0xRRGGBB -> index, for reading the canvas in the page.
_PALETTE_JS = json.dumps({str((r << 16) | (g << 8) | b): i for i, (r, g, b) in enumerate(H.PALETTE)})

_SHOT_JS = """(() => {
  const c = document.getElementById('screen');
  const state = document.body ? document.body.dataset.state : undefined;
  if (!c) return {state, missing: true};
  const d = c.getContext('2d').getImageData(0, 0, %d, %d).data;
  const pal = %s;
  const out = new Uint8Array(d.length >> 2);
  for (let i = 0, j = 0; j < out.length; i += 4, j++) {
    const v = pal[(d[i] << 16) | (d[i + 1] << 8) | d[i + 2]];
    out[j] = (v === undefined || d[i + 3] !== 255) ? 255 : v;
  }
  let s = '';
  for (let k = 0; k < out.length; k += 0x8000) s += String.fromCharCode.apply(null, out.subarray(k, k + 0x8000));
  return {state, width: c.width, height: c.height, pixels: btoa(s)};
})()""" % (WIDTH, HEIGHT, _PALETTE_JS)

_STATUS_JS = """(() => ({url: location.href, state: document.body && document.body.dataset.state,
  exitCode: document.body && document.body.dataset.exitCode,
  status: (document.getElementById('status') || {}).textContent || ''}))()"""

# Opens the program's folder in IndexedDB the way the page's file system does.
_IDB_OPEN_JS = """new Promise((ok, fail) => {
  const req = indexedDB.open(%s, %d);
  req.onupgradeneeded = () => {
    const db = req.result;
    const store = db.objectStoreNames.contains(%s) ? req.transaction.objectStore(%s) : db.createObjectStore(%s);
    if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', {unique: false});
  };
  req.onsuccess = () => ok(req.result);
  req.onerror = () => fail(req.error);
})""" % (json.dumps(STORAGE), IDB_VERSION, json.dumps(IDB_STORE), json.dumps(IDB_STORE), json.dumps(IDB_STORE))


def _key(name):
    """(key, code, keyCode, text) of one named key, US layout, xdotool's names."""
    named = {"Escape": ("Escape", "Escape", 27, ""), "Return": ("Enter", "Enter", 13, "\r"),
             "BackSpace": ("Backspace", "Backspace", 8, ""), "Tab": ("Tab", "Tab", 9, ""),
             "space": (" ", "Space", 32, " "), "Up": ("ArrowUp", "ArrowUp", 38, ""),
             "Down": ("ArrowDown", "ArrowDown", 40, ""), "Left": ("ArrowLeft", "ArrowLeft", 37, ""),
             "Right": ("ArrowRight", "ArrowRight", 39, ""), "Home": ("Home", "Home", 36, ""),
             "End": ("End", "End", 35, ""), "Prior": ("PageUp", "PageUp", 33, ""),
             "Next": ("PageDown", "PageDown", 34, ""), "Insert": ("Insert", "Insert", 45, ""),
             "Delete": ("Delete", "Delete", 46, "")}
    named.update({"F%d" % i: ("F%d" % i, "F%d" % i, 111 + i, "") for i in range(1, 13)})
    if name in named:
        return named[name]
    if len(name) == 1:
        return _char(name)
    raise Failure("the web session knows no key named %r" % name)


def _char(ch):
    punctuation = {" ": ("Space", 32), ".": ("Period", 190), ",": ("Comma", 188), "-": ("Minus", 189),
                   "^": ("Digit6", 54)}
    # A German keyboard's own letters, where a player who types them finds them.
    german = {"ü": ("BracketLeft", 186), "ö": ("Semicolon", 192), "ä": ("Quote", 222), "ß": ("Minus", 219)}
    if ch.isascii() and ch.isalpha():
        return ch, "Key" + ch.upper(), ord(ch.upper()), ch
    if ch.isdigit():
        return ch, "Digit" + ch, ord(ch), ch
    code, kc = punctuation.get(ch) or german.get(ch.lower()) or ("", 0)
    return ch, code, kc, ch


MODIFIERS = {"alt": (1, "Alt", "AltLeft", 18), "ctrl": (2, "Control", "ControlLeft", 17),
             "shift": (8, "Shift", "ShiftLeft", 16)}


class WebSession:
    """One visit of the page (and its reloads and browser restarts) on one profile."""

    close_request = False   # a page has no window manager's close to receive

    def __init__(self, web_root, artifacts, name, files=None, copy_sheet=True, profile=None, url_query="",
                 start=True, touch=False, viewport=None, before_page=None, cache_control="no-cache",
                 tab_of=None, origin=None, **_desktop_only):
        # screen, display and window_manager are the desktop's; the page has none of them.
        # touch: clicks are taps of a finger; viewport: (CSS width, height, device pixels per CSS
        # pixel) of a phone or a desktop; before_page: a script run before the page's own.
        # tab_of: another session, whose browser (so its profile and storage) and
        # server this one shares, in a second tab. origin: the page as a server of the
        # test's serves it (kelpin-server), instead of web_root served from here.
        self.artifacts, self.name = artifacts, name
        self.root = web_root
        self.touch, self.viewport, self.before_page = touch, viewport, before_page
        self.shares = tab_of
        self.server = tab_of.server if tab_of else Elsewhere(origin) if origin else Server(web_root, cache_control)
        self.own_profile = profile is None and tab_of is None
        self.profile = tab_of.profile if tab_of else profile or tempfile.mkdtemp(prefix="kelpin-web-")
        self.url = self.server.origin + "/index.html" + url_query
        self.last = None
        self.last_state = None
        self.shots = 0
        self.errors = []      # console errors and uncaught exceptions, as the console shows them
        self.logs = []
        self.browser = self.tab = None
        try:
            self.start_browser()
            if files or not copy_sheet:
                keep = copy_sheet or "Kelpin.ima" in (files or {})
                self.seed_storage(files or {}, remove=[] if keep else ["Kelpin.ima"])
            if start:
                self.open()
        except BaseException:
            self.close()
            raise

    # --- the browser and the page --------------------------------------------------------------
    def start_browser(self):
        try:
            self._start_browser()
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure("the browser failed, not the page: %s" % e)

    def _start_browser(self):
        self.browser = self.shares.browser if self.shares else cdp.Browser(os.path.join(self.profile, "chromium"))
        self.tab = self.browser.new_tab()
        self.tab.browser.listen(self._console)
        for domain in ("Page", "Runtime", "Log"):
            self.tab.send(domain + ".enable")
        self.tab.send("Browser.setDownloadBehavior", {"behavior": "allowAndName", "downloadPath":
                      os.path.join(self.profile, "downloads"), "eventsEnabled": True})
        if self.viewport:
            self.emulate(*self.viewport)
        if self.touch:
            self.tab.send("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        if self.before_page:
            self.tab.send("Page.addScriptToEvaluateOnNewDocument", {"source": self.before_page})

    def emulate(self, width, height, ratio, mobile=None):
        """A viewport of width x height CSS pixels at ratio device pixels each (a phone when mobile)."""
        self.tab.send("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": ratio,
            "mobile": bool(self.touch) if mobile is None else mobile})
        self.viewport = (width, height, ratio)

    def _console(self, msg):
        if self.tab is None or msg.get("sessionId") != self.tab.session:
            return
        p = msg.get("params", {})
        if msg["method"] == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in p.get("args", []))
            (self.errors if p.get("type") in ("error", "assert") else self.logs).append(text)
        elif msg["method"] == "Runtime.exceptionThrown":
            d = p.get("exceptionDetails", {})
            self.errors.append("uncaught: %s" % (d.get("exception", {}).get("description") or d.get("text")))
        elif msg["method"] == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
            e = p["entry"]
            self.errors.append("%s: %s %s" % (e.get("source"), e.get("text"), e.get("url", "")))

    def open(self):
        """Loads the page in the tab (a first visit, or again after seeding or a restart)."""
        try:
            self.tab.navigate(self.url)
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure("expected the page to load: %s" % e)

    def reload(self):
        since = len(self.tab.events)
        try:
            self.tab.send("Page.reload", {"ignoreCache": False})
            self.tab.wait_event("Page.loadEventFired", since=since)
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure("expected the page to load again: %s" % e)

    def restart_browser(self):
        """Ends the browser as a user quits it and starts it again on the same profile."""
        self.browser.close()
        self.tab = None
        self.start_browser()
        self.open()

    def run_js(self, expression, timeout=cdp.TIMEOUT):
        try:
            return self.tab.evaluate(expression, timeout=timeout)
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure(str(e))

    def wait_js(self, what, expression, accept=bool, timeout=H.TIMEOUT):
        """Evaluates expression until accept(its value) holds; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.run_js(expression)
            if accept(value):
                return value
            if time.monotonic() > deadline:
                raise Failure("expected %s within %.0f s; the page gives %r" % (what, timeout, value))
            time.sleep(0.05)   # polling the page, not pacing the game

    def page_state(self):
        """{state, exitCode, status, url} of the page (state None where the page is not ours, an error page)."""
        st = self.run_js(_STATUS_JS)
        return {k: st.get(k) if k != "status" else st.get(k) or "" for k in ("state", "exitCode", "status", "url")}

    # --- the storage --------------------------------------------------------------------------
    def seed_storage(self, files, remove=()):
        """Writes files into (and removes names from) the program's folder in IndexedDB before the page runs.

        The tab visits the page with its scripts off first: the same origin, so
        the same storage, and the game not running while its storage changes.
        """
        self.tab.send("Emulation.setScriptExecutionDisabled", {"value": True})
        try:
            self.tab.navigate(self.url)
        finally:
            self.tab.send("Emulation.setScriptExecutionDisabled", {"value": False})
        self._seed(files, remove)

    def _seed(self, files, remove):
        puts = {name: base64.b64encode(data).decode() for name, data in files.items()}
        self.run_js("""%s.then(db => new Promise((ok, fail) => {
          const tx = db.transaction(%s, 'readwrite');
          const store = tx.objectStore(%s);
          const puts = %s;
          for (const name in puts) {
            const bin = atob(puts[name]);
            const bytes = new Uint8Array(bin.length);
            for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
            store.put({timestamp: new Date(), mode: %d, contents: bytes}, %s + '/' + name);
          }
          for (const name of %s) store.delete(%s + '/' + name);
          tx.oncomplete = () => { db.close(); ok(true); };
          tx.onerror = () => fail(tx.error);
        }))""" % (_IDB_OPEN_JS, json.dumps(IDB_STORE), json.dumps(IDB_STORE), json.dumps(puts), FILE_MODE,
                  json.dumps(STORAGE), json.dumps(list(remove)), json.dumps(STORAGE)))

    def file(self, name):
        """The file as the page's persistent storage holds it (None when it holds none)."""
        value = self.run_js("""%s.then(db => new Promise((ok, fail) => {
          const req = db.transaction(%s).objectStore(%s).get(%s);
          req.onsuccess = () => {
            db.close();
            const e = req.result;
            if (!e || !e.contents) return ok(null);
            const b = new Uint8Array(e.contents);
            let s = '';
            for (let k = 0; k < b.length; k += 0x8000) s += String.fromCharCode.apply(null, b.subarray(k, k + 0x8000));
            ok(btoa(s));
          };
          req.onerror = () => fail(req.error);
        }))""" % (_IDB_OPEN_JS, json.dumps(IDB_STORE), json.dumps(IDB_STORE), json.dumps(STORAGE + "/" + name)))
        return None if value is None else base64.b64decode(value)

    def download(self, selector="#download", timeout=H.TIMEOUT):
        """Clicks the page's download link as a player does; returns (suggested file name, its bytes)."""
        self.to_front()
        since = len(self.tab.events)
        self.run_js("document.querySelector(%s).click()" % json.dumps(selector))
        begin = self.tab.wait_event("Browser.downloadWillBegin", timeout=timeout, since=since)
        done = self.tab.wait_event("Browser.downloadProgress", lambda p: p.get("guid") == begin["guid"] and
                                   p.get("state") in ("completed", "canceled"), timeout=timeout, since=since)
        if done["state"] != "completed":
            raise Failure("expected the download of %s to complete; it was cancelled" % begin.get("suggestedFilename"))
        with open(os.path.join(self.profile, "downloads", begin["guid"]), "rb") as f:
            return begin.get("suggestedFilename"), f.read()

    def set_file(self, selector, path):
        """Chooses a file in a file input, as a player does in the browser's file dialog."""
        try:
            root = self.tab.send("DOM.getDocument")["root"]["nodeId"]
            node = self.tab.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
            if not node:
                raise Failure("expected a file input %s on the page; there is none" % selector)
            self.tab.send("DOM.setFileInputFiles", {"files": [os.path.abspath(path)], "nodeId": node})
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure("choosing %s in %s: %s" % (path, selector, e))

    # --- the picture ---------------------------------------------------------------------------
    def find_window(self):
        """Waits for the page to show the game's first frame."""
        deadline = time.monotonic() + H.TIMEOUT
        while True:
            st = self.page_state()
            if st["state"] == "running":
                return True
            if st["state"] in ("ended", "error"):
                raise Failure("expected the page to run the game; it is %r with status %r" % (st["state"],
                                                                                            st["status"]))
            if st["url"].startswith("chrome-error:"):
                raise Failure("expected the page to load; the browser shows its error page instead")
            if time.monotonic() > deadline:
                raise Failure("expected the page to run the game; after %.0f s %s is %r with status %r; "
                              "console errors %s" % (H.TIMEOUT, st["url"], st["state"], st["status"], self.errors))
            time.sleep(0.02)  # polling for the first frame, not pacing the game

    def window_size(self):
        """The canvas's own size: the picture the page keeps, whatever its size on the screen."""
        return tuple(self.run_js("(c => [c.width, c.height])(document.getElementById('screen'))"))

    def shot(self):
        self.to_front()
        r = self.run_js(_SHOT_JS)
        if r.get("missing"):
            raise Failure("expected a canvas #screen on the page; there is none (state %r)" % r.get("state"))
        if (r["width"], r["height"]) != (WIDTH, HEIGHT):
            raise Failure("expected the canvas to keep 640x480 pixels; it has %dx%d" % (r["width"], r["height"]))
        self.last = Picture(base64.b64decode(r["pixels"]), (WIDTH, HEIGHT), 1, (0, 0), True)
        self.last_state = r["state"]
        return self.last

    def wait_for(self, what, condition, timeout=H.TIMEOUT):
        """Reads the canvas until condition(picture) holds (see harness.poll_pictures)."""
        def ended():
            if self.last_state not in ("ended", "error"):
                return None
            return "the page is %r: %r" % (self.last_state, self.page_state()["status"])
        # Reading the canvas runs on the page's own thread: leave the game room.
        return H.poll_pictures(self, what, condition, timeout, ended, pause=0.005)

    wait_change = H.Session.wait_change
    fail = H.Session.fail
    save = H.Session.save

    # --- input ---------------------------------------------------------------------------------
    def _canvas_rect(self):
        return self.run_js("(r => [r.left, r.top, r.width, r.height])"
                           "(document.getElementById('screen').getBoundingClientRect())")

    def css_point(self, x, y):
        """The CSS point of the middle of game pixel (x, y) on the page."""
        left, top, w, h = self._canvas_rect()
        return left + (x + 0.5) * w / WIDTH, top + (y + 0.5) * h / HEIGHT

    def touches(self, *moves):
        """Fingers on the page: each move a list of (x, y) CSS points, one per finger, or [] for all lifted."""
        for points in moves:
            kind = "touchEnd" if not points else "touchStart" if not getattr(self, "_fingers", 0) else "touchMove"
            if points and getattr(self, "_fingers", 0) and len(points) != self._fingers:
                kind = "touchStart" if len(points) > self._fingers else "touchEnd"
            self._input("Input.dispatchTouchEvent", {"type": kind, "touchPoints": [
                {"x": px, "y": py, "id": i, "radiusX": 4, "radiusY": 4, "force": 1} for i, (px, py) in enumerate(points)]})
            self._fingers = len(points)

    def tap(self, x, y):
        """A finger's tap at the middle of game pixel (x, y)."""
        point = self.css_point(x, y)
        self.touches([point], [])

    def screenshot(self, clip):
        """(width, height, RGB rows) of what the page shows in clip (CSS x, y, width, height), in device pixels."""
        x, y, w, h = clip
        try:
            r = self.tab.send("Page.captureScreenshot", {"format": "png", "clip": {
                "x": x, "y": y, "width": w, "height": h, "scale": 1}})
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure("a screenshot of the page: %s" % e)
        return read_png(base64.b64decode(r["data"]))

    def click(self, x, y, button=1, exact=None):
        """Presses and releases a button at the middle of game pixel (x, y) (exact: CSS pixels); a tap on
        a touch screen."""
        if self.touch and button == 1:
            self.touches([exact or self.css_point(x, y)], [])
            return
        left, top, w, h = self._canvas_rect()
        px, py = exact if exact else (left + (x + 0.5) * w / WIDTH, top + (y + 0.5) * h / HEIGHT)
        which = {1: "left", 2: "middle", 3: "right"}[button]
        mask = {1: 1, 2: 4, 3: 2}[button]
        self._input("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": px, "y": py})
        self._input("Input.dispatchMouseEvent", {"type": "mousePressed", "x": px, "y": py, "button": which,
                                                 "buttons": mask, "clickCount": 1})
        self._input("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": px, "y": py, "button": which,
                                                 "buttons": 0, "clickCount": 1})

    def _input(self, method, params):
        try:
            self.to_front()
            self.tab.send(method, params)
        except (cdp.BrowserDied, cdp.ProtocolError) as e:
            raise Failure(str(e))

    def _press(self, key, code, key_code, text, modifiers=0):
        base = {"key": key, "code": code, "windowsVirtualKeyCode": key_code, "nativeVirtualKeyCode": key_code,
                "modifiers": modifiers}
        if text and not modifiers & 3:   # Ctrl and Alt letters type nothing
            self._input("Input.dispatchKeyEvent", dict(base, type="keyDown", text=text, unmodifiedText=text))
        else:
            self._input("Input.dispatchKeyEvent", dict(base, type="rawKeyDown"))
        self._input("Input.dispatchKeyEvent", dict(base, type="keyUp"))

    def _chord(self, mods, key, code, key_code, text):
        bits = 0
        for m in mods:
            bit, mkey, mcode, mkc = MODIFIERS[m]
            bits |= bit
            self._input("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": mkey, "code": mcode,
                                                   "windowsVirtualKeyCode": mkc, "modifiers": bits})
        self._press(key, code, key_code, text, bits)
        for m in reversed(mods):
            bit, mkey, mcode, mkc = MODIFIERS[m]
            bits &= ~bit
            self._input("Input.dispatchKeyEvent", {"type": "keyUp", "key": mkey, "code": mcode,
                                                   "windowsVirtualKeyCode": mkc, "modifiers": bits})

    def key(self, *names):
        """Presses keys by xdotool's names ("Escape", "Return", "a", "shift+a", "alt+Return")."""
        for name in names:
            *mods, last = name.split("+")
            key, code, key_code, text = _key(last)
            mods = [m.lower() for m in mods]
            if "shift" in mods and len(key) == 1:
                key = text = key.upper()
            self._chord(mods, key, code, key_code, text)
            time.sleep(0.02)  # a player's pace between keys, as the desktop's xdotool --delay 20

    def type(self, text):
        for ch in text:
            key, code, key_code, typed = _char(ch)
            self._chord(["shift"] if ch != ch.lower() else [], key, code, key_code, typed)
            time.sleep(0.03)

    def request_close(self):
        raise Failure("a web page has no close request to send; closing the tab ends the visit")

    # --- the end -------------------------------------------------------------------------------
    def wait_exit(self, timeout=H.TIMEOUT):
        """(exit code, what the page shows as the program's output, console errors) once the program ended."""
        deadline = time.monotonic() + timeout
        while True:
            st = self.page_state()
            if st["state"] in ("ended", "error"):
                break
            if time.monotonic() > deadline:
                self.fail("the game to end", "the page still %r after %.0f s" % (st["state"], timeout))
            time.sleep(0.02)
        status = st["status"].strip()
        line = re.search(r"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.", status)
        if st.get("exitCode") not in (None, ""):
            code = int(st["exitCode"])
        else:
            code = int(line.group(1)) if st["state"] == "error" and line else 0
        out = (line.group(0) + "\n").encode() if line else b""
        if st["state"] == "error" and not line:
            out = status.encode() + b"\n"
        err = "".join(e + "\n" for e in self.errors).encode()
        self.ended_status = status
        return code, out, err

    def check_helpers(self):
        """The page has no helper programs; a browser that died fails its own call."""

    def expect_exit(self, code, **expect):
        """harness.Session.expect_exit over the page: its output is the status line, its errors the console's."""
        try:
            return H.Session.expect_exit(self, code, **expect)
        except Failure as e:
            raise Failure(str(e).replace("standard output", "the page's run-time error line")
                          .replace("standard error", "console errors"))

    def to_front(self):
        """Brings this tab to the front, as a player does to play in it: a tab behind is hidden, its
        timers slowed to a crawl, and input sent to it waits for ever."""
        if getattr(self.browser, "front", None) is not self.tab:
            self.tab.send("Page.bringToFront")
            self.browser.front = self.tab

    def check_helpers(self):
        """A page has no helper programs beside the browser, which every call checks."""

    def close(self):
        if self.shares:
            if self.tab:
                self.tab.close()
            self.tab = self.browser = None
            return
        if self.browser:
            self.browser.close()
            self.browser = None
        self.server.stop()
        if self.own_profile:
            shutil.rmtree(self.profile, ignore_errors=True)
