"""Headless Chromium driven over the DevTools protocol, from the standard library.

The browser is started with --remote-debugging-pipe: it reads commands on its
file descriptor 3 and writes replies and events on 4, each message JSON and
ended by a NUL byte. One thread reads the replies; callers wait on them by id.
A browser that dies fails whatever waits on it with BrowserDied, naming its
exit status and the tail of what it wrote on standard error, so that a broken
browser is never mistaken for a fault of the page.
"""

import fcntl
import json
import os
import shutil
import subprocess
import threading
import time

TIMEOUT = 30.0  # a loaded CI machine, never a measure of speed


class BrowserDied(RuntimeError):
    pass


class ProtocolError(RuntimeError):
    pass


def find_chromium():
    """KELPIN_CHROMIUM if set, else chromium (or chromium-browser) on PATH; None when there is none."""
    named = os.environ.get("KELPIN_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else shutil.which(named)
    return shutil.which("chromium") or shutil.which("chromium-browser")


class Browser:
    """One Chromium process on a profile folder that outlives it (a restart reuses the folder)."""

    def __init__(self, profile, chromium=None, log=None, extra_flags=()):
        self.chromium = chromium or find_chromium()
        if not self.chromium:
            raise BrowserDied("no chromium on PATH (set KELPIN_CHROMIUM to its path); scripts/install-deps "
                              "installs it")
        self.profile = profile
        os.makedirs(profile, exist_ok=True)
        self.log_path = log or os.path.join(profile, "chromium.log")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--no-default-browser-check",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--mute-audio", "--password-store=basic", "--use-mock-keychain",
                 "--remote-debugging-pipe", "--user-data-dir=" + profile, "--window-size=1024,768"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # Copies above the low numbers, so that moving them onto 3 and 4 in the
        # child cannot overwrite one with the other.
        high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 10)
        high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def fds():
            # The protocol's fixed descriptors in the child: 3 to read, 4 to write.
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        self._log = open(self.log_path, "ab")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.proc = subprocess.Popen([self.chromium] + flags + list(extra_flags) + ["about:blank"],
                                     stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                     preexec_fn=fds, close_fds=False, env=env)
        os.close(high_r)
        os.close(high_w)
        os.set_inheritable(self._to_browser, False)
        self._lock = threading.Condition()
        self._next_id = 0
        self._replies = {}
        self._listeners = []
        self._ended = None
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.send("Browser.getVersion")

    # --- the pipe --------------------------------------------------------------------------
    def _read(self):
        buf = b""
        try:
            while True:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    break
                buf += chunk
                while b"\0" in buf:
                    raw, buf = buf.split(b"\0", 1)
                    self._dispatch(json.loads(raw))
        except OSError:
            pass
        with self._lock:
            self._ended = "the browser closed its protocol pipe"
            self._lock.notify_all()

    def _dispatch(self, msg):
        if "id" in msg:
            with self._lock:
                self._replies[msg["id"]] = msg
                self._lock.notify_all()
            return
        for listener in list(self._listeners):
            listener(msg)

    def listen(self, listener):
        self._listeners.append(listener)

    def send(self, method, params=None, session=None, timeout=TIMEOUT):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        msg = {"id": ident, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        try:
            os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        except OSError:
            self.died("sending %s" % method)
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                if self._ended or self.proc.poll() is not None:
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProtocolError("no reply to %s within %.0f s" % (method, timeout))
                self._lock.wait(min(left, 0.5))
            reply = self._replies.pop(ident, None)
        if reply is None:
            self.died("waiting for the reply to %s" % method)
        if "error" in reply:
            raise ProtocolError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def alive(self):
        return self.proc.poll() is None and not self._ended

    def died(self, doing):
        try:
            code = self.proc.wait(5)
        except subprocess.TimeoutExpired:
            code = None
        raise BrowserDied("chromium ended while %s (exit status %s); its last output: %s"
                          % (doing, code, self.stderr_tail()))

    def stderr_tail(self, lines=12):
        try:
            with open(self.log_path, "rb") as f:
                text = f.read().decode(errors="replace").strip().splitlines()
        except OSError:
            return "(no log)"
        return " | ".join(text[-lines:]) or "(nothing)"

    # --- pages -------------------------------------------------------------------------------
    def new_tab(self, url="about:blank"):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Tab(self, target, session)

    def close(self):
        """Ends the browser the way a user does, then for good when it lingers; the profile stays."""
        if self.proc.poll() is None:
            try:
                self.send("Browser.close", timeout=10)
            except (BrowserDied, ProtocolError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()


class Tab:
    """One page target, attached in flat mode; its events are kept until taken."""

    def __init__(self, browser, target, session):
        self.browser, self.target, self.session = browser, target, session
        self.events = []
        self._cond = threading.Condition()
        browser.listen(self._event)

    def _event(self, msg):
        if msg.get("sessionId") == self.session:
            with self._cond:
                self.events.append(msg)
                self._cond.notify_all()

    def send(self, method, params=None, timeout=TIMEOUT):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def wait_event(self, method, predicate=lambda params: True, timeout=TIMEOUT, since=0):
        """The first event named method (from index since on) whose params satisfy predicate."""
        deadline = time.monotonic() + timeout
        with self._cond:
            i = since
            while True:
                while i < len(self.events):
                    ev = self.events[i]
                    i += 1
                    if ev["method"] == method and predicate(ev.get("params", {})):
                        return ev["params"]
                if not self.browser.alive():
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProtocolError("no %s event within %.0f s" % (method, timeout))
                self._cond.wait(min(left, 0.5))
        self.browser.died("waiting for %s" % method)

    def evaluate(self, expression, timeout=TIMEOUT, await_promise=True):
        """The value of a JavaScript expression in the page (awaited when it is a promise)."""
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                            "awaitPromise": await_promise}, timeout=timeout)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise ProtocolError("JavaScript failed: %s" % (d.get("exception", {}).get("description") or d.get("text")))
        return r["result"].get("value")

    def navigate(self, url, timeout=TIMEOUT):
        since = len(self.events)
        r = self.send("Page.navigate", {"url": url}, timeout=timeout)
        if r.get("errorText"):
            raise ProtocolError("navigating to %s: %s" % (url, r["errorText"]))
        self.wait_event("Page.loadEventFired", timeout=timeout, since=since)

    def close(self):
        try:
            self.browser.send("Target.closeTarget", {"targetId": self.target}, timeout=10)
        except (BrowserDied, ProtocolError):
            pass
