"""Drives the real game in a window on a virtual X server.

One Session is one game process: its own Xvfb on a free display, a fresh
temporary folder holding a copy of the chip sheet, the window found by its
title, screenshots read back in 640 x 480 game pixels as palette indices,
and input through xdotool. Failures raise Failure with what was expected and
what the window showed; the screenshot goes to the artifacts folder.
"""

import argparse
import gzip
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

WIDTH, HEIGHT = 640, 480
TIMEOUT = 20.0  # generous: a loaded CI machine, never a measure of speed

# The game's 16 colours, 6-bit VGA intensities shown as 8-bit (v << 2) | (v >> 4).
PALETTE_6BIT = [(0, 0, 0), (32, 0, 0), (0, 32, 0), (32, 32, 0), (0, 0, 32), (32, 0, 32), (0, 32, 32),
                (48, 48, 48), (32, 32, 32), (63, 0, 0), (0, 63, 0), (63, 63, 0), (0, 0, 63), (63, 0, 63),
                (0, 63, 63), (63, 63, 63)]
PALETTE = [tuple((v << 2) | (v >> 4) for v in rgb) for rgb in PALETTE_6BIT]
UNKNOWN = 255  # a pixel whose colour is none of the sixteen

BLACK, DARK_GREEN, DARK_BLUE, GREY, BLUE, CYAN, WHITE = 0, 2, 4, 8, 12, 14, 15


class Failure(AssertionError):
    pass


class Skip(Exception):
    """A scenario whose helper program cannot run on this machine (no headless compositor, say)."""


SKIP_CODE = 77  # everything asked for was skipped (ctest's SKIP_RETURN_CODE)


def poll_pictures(session, what, condition, timeout, ended, pause=0.0):
    """Takes session.shot() until condition(picture) holds; returns that picture.

    condition returns True/None-or-False, or a (ok, description) pair whose
    description says what the picture showed when it is not ok. ended() says
    why no picture can come any more (the game is over), or None; pause is a
    rest between pictures for a front end whose reading costs the game time.
    """
    deadline = time.monotonic() + timeout
    seen = "nothing"
    while True:
        picture = session.shot()
        result = condition(picture)
        ok, seen = result if isinstance(result, tuple) else (bool(result), seen)
        if ok:
            return picture
        if time.monotonic() > deadline:
            session.fail(what, seen)
        why = ended()
        if why:
            session.fail(what, "%s, and %s" % (seen, why))
        if pause:
            time.sleep(pause)


def scenario_arguments(doc, names, tools):
    """The command line of a desktop scenario script, or None (said why) when a tool it needs is missing."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--kelpin", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("names", nargs="*", help="scenarios to run (all when none): %s" % ", ".join(names))
    args = parser.parse_args()
    for tool in tools:
        if shutil.which(tool) is None:
            print("e2e: %s is missing; scripts/install-deps installs it" % tool, file=sys.stderr)
            return None
    return args


def run_scenarios(names, run):
    """Runs each scenario by name, printing a line for each; the exit code for the lot."""
    failed = skipped = 0
    for name in names:
        start = time.monotonic()
        try:
            run(name)
            print("ok   %-24s %.1f s" % (name, time.monotonic() - start))
        except Skip as e:
            skipped += 1
            print("SKIP %-24s %s" % (name, e))
        except Failure as e:
            failed += 1
            print("FAIL %-24s %.1f s\n     %s" % (name, time.monotonic() - start, e))
    if failed:
        return 1
    return SKIP_CODE if names and skipped == len(names) else 0


def _channel_tables():
    # Each channel of a palette colour is one of four levels; a pixel's three
    # levels (2 bits each) name its palette entry.
    levels = sorted({c for rgb in PALETTE for c in rgb})
    code = {v: i for i, v in enumerate(levels)}
    tables = []
    for shift in (4, 2, 0):
        t = bytearray([0x40] * 256)  # bit 6 marks a level outside the palette
        for v, i in code.items():
            t[v] = i << shift
        tables.append(bytes(t))
    to_index = bytearray([UNKNOWN] * 256)
    for i, rgb in enumerate(PALETTE):
        to_index[(code[rgb[0]] << 4) | (code[rgb[1]] << 2) | code[rgb[2]]] = i
    return tables, bytes(to_index)


_CHANNELS, _TO_INDEX = _channel_tables()


class Picture:
    """What the window shows, in game pixels: 640 x 480 palette indices."""

    def __init__(self, pixels, window_size, scale, offset, border_ok):
        self.pixels = pixels
        self.window_size = window_size
        self.scale = scale
        self.offset = offset
        self.border_ok = border_ok

    def at(self, x, y):
        return self.pixels[y * WIDTH + x]

    def block(self, x, y, w, h):
        return b"".join(self.pixels[(y + j) * WIDTH + x:(y + j) * WIDTH + x + w] for j in range(h))

    def png(self, path):
        rows = bytearray()
        for y in range(HEIGHT):
            rows.append(0)
            for i in self.pixels[y * WIDTH:(y + 1) * WIDTH]:
                rows.extend(PALETTE[i] if i < 16 else (255, 0, 255))
        write_png(path, WIDTH, HEIGHT, bytes(rows))


def write_png(path, width, height, filtered_rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(filtered_rgb_rows, 9)) + chunk(b"IEND", b""))


def parse_xwd(data):
    """Window pixels of an xwd dump as (width, height, 4-byte B G R x rows).

    A dump of 16 bits a pixel (a 16- or 15-bit screen) is widened to that form:
    a pixel that is a palette colour as that screen holds it reads as the exact
    palette colour, any other one with its channels widened by zero bits."""
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _entries,
     ncolors) = struct.unpack(">20I", data[:80])
    masks = (red_mask, green_mask, blue_mask)
    narrow = bits_per_pixel == 16 and all(m and m < 0x10000 for m in masks)
    if pixmap_format != 2 or byte_order != 0 or not (narrow or (bits_per_pixel == 32 and masks == (
            0xFF0000, 0xFF00, 0xFF))):
        raise Failure("xwd gave a pixel format this harness does not read: format %d, %d bits, order %d, "
                      "masks %x %x %x" % (pixmap_format, bits_per_pixel, byte_order, red_mask, green_mask,
                                          blue_mask))
    start = header_size + 12 * ncolors
    rows = data[start:start + bytes_per_line * height]
    if not narrow:
        return width, height, bytes_per_line, rows
    table = _widening_table(masks)
    words = memoryview(rows).cast("H")
    per_row = bytes_per_line // 2
    out = b"".join(table[v] for y in range(height) for v in words[y * per_row:y * per_row + width])
    return width, height, width * 4, out


_WIDENING = {}


def _widening_table(masks):
    """For each 16-bit pixel value of a screen with these masks, its 4-byte B G R x form."""
    if masks not in _WIDENING:
        def fields(m):
            shift = (m & -m).bit_length() - 1
            return shift, bin(m).count("1")
        places = [fields(m) for m in masks]
        exact = {}
        for rgb in PALETTE:
            packed = 0
            for c, (shift, bits) in zip(rgb, places):
                packed |= (c >> (8 - bits)) << shift
            exact[packed] = rgb
        table = []
        for v in range(65536):
            rgb = exact.get(v) or tuple(((v >> shift) & ((1 << bits) - 1)) << (8 - bits) for shift, bits in places)
            table.append(bytes((rgb[2], rgb[1], rgb[0], 0)))
        _WIDENING[masks] = table
    return _WIDENING[masks]


def to_picture(width, height, stride, data):
    """Reads the game's 640 x 480 picture out of a window of any size.

    The game scales by the largest whole multiple that fits and centres the
    picture with black borders; each game pixel is read at the middle of its
    square, and every row and column of the border must be black.
    """
    scale = max(1, min(width // WIDTH, height // HEIGHT))
    ox, oy = max(0, (width - WIDTH * scale) // 2), max(0, (height - HEIGHT * scale) // 2)
    if width < WIDTH * scale or height < HEIGHT * scale:
        raise Failure("window of %dx%d is smaller than the game's 640x480 picture" % (width, height))
    rows = []
    half = scale // 2
    for y in range(HEIGHT):
        line = data[(oy + y * scale + half) * stride:(oy + y * scale + half + 1) * stride]
        words = memoryview(line).cast("I")[ox + half::scale][:WIDTH]
        rows.append(words.tobytes())
    raw = b"".join(rows)
    r = int.from_bytes(raw[2::4].translate(_CHANNELS[0]), "big")
    g = int.from_bytes(raw[1::4].translate(_CHANNELS[1]), "big")
    b = int.from_bytes(raw[0::4].translate(_CHANNELS[2]), "big")
    codes = (r | g | b).to_bytes(WIDTH * HEIGHT, "big")
    pixels = codes.translate(_TO_INDEX)
    border_ok = _border_black(width, height, stride, data, scale, ox, oy)
    return Picture(pixels, (width, height), scale, (ox, oy), border_ok)


def _border_black(width, height, stride, data, scale, ox, oy):
    mv = memoryview(data)
    black = b"\0\0\0"
    for y in list(range(0, oy)) + list(range(oy + HEIGHT * scale, height)):
        row = mv[y * stride:y * stride + width * 4]
        if any(row[i:i + 3] != black for i in range(0, width * 4, 4 * 7)):
            return False
    for y in range(oy, oy + HEIGHT * scale, 5):
        for x in list(range(0, ox)) + list(range(ox + WIDTH * scale, width)):
            if mv[y * stride + x * 4:y * stride + x * 4 + 3] != black:
                return False
    return True


class HelperDied(Failure):
    """A program the test started besides the game is gone: the test's fault, not the game's."""


class Helper:
    """A program a scenario starts besides the game (an X server, a window manager).

    Its standard error is kept in a file, so that when it dies the test says so
    (its name, exit code and the last lines it wrote) instead of blaming the game
    for a window that never came.
    """

    TAIL_LINES = 8

    def __init__(self, name, args, **popen):
        self.name = name
        self.stopped = False  # stopped by the test on purpose (a scenario may end the X server)
        self.log = tempfile.NamedTemporaryFile(prefix="kelpin-e2e-%s-" % name, suffix=".stderr")
        try:
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=self.log, **popen)
        except OSError as e:
            self.log.close()
            raise HelperDied("%s could not be started: %s" % (name, e)) from None

    def died(self):
        """Why the helper is gone, or None while it runs or after the test stopped it."""
        code = self.proc.poll()
        if code is None or self.stopped:
            return None
        self.log.seek(0)
        tail = self.log.read().decode(errors="replace").splitlines()[-self.TAIL_LINES:]
        how = "was killed by signal %d" % -code if code < 0 else "ended with exit code %d" % code
        return "%s %s%s" % (self.name, how, ", standard error:\n       " + "\n       ".join(tail) if tail
                            else " and wrote nothing on standard error")

    def check(self):
        """Raises HelperDied if the helper is no longer running."""
        reason = self.died()
        if reason:
            raise HelperDied("a helper program died, not the game: " + reason)

    def stop(self):
        self.stopped = True
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class XServer:
    """Xvfb on a display it picks itself; stopped by its process id."""

    def __init__(self, width, height, depth=24):
        read, write = os.pipe()
        try:
            self.helper = Helper("Xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0",
                                          "%dx%dx%d" % (width, height, depth), "-nolisten", "tcp", "-noreset"],
                                 pass_fds=(write,))
        finally:
            os.close(write)
        self.proc = self.helper.proc
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    self.helper.proc.wait()
                    self.helper.check()
                    raise HelperDied("Xvfb closed its display pipe without naming a display")
                number += c
        self.display = ":" + number.decode().strip()
        self.size = (width, height)

    def check(self):
        self.helper.check()

    def stop(self):
        self.helper.stop()


class WindowManager:
    """evilwm on a display, ready once it has announced itself on the root window."""

    def __init__(self, env, timeout=TIMEOUT):
        # Its default font is an alias from a font package the tests need not
        # have; "fixed" is one every X server has.
        self.helper = Helper("evilwm", ["evilwm", "-bw", "0", "-fn", "fixed"], env=env)
        deadline = time.monotonic() + timeout
        while not self._announced(env):
            self.helper.check()
            if time.monotonic() > deadline:
                raise HelperDied("evilwm runs but did not take over the display within %.0f s" % timeout)
            time.sleep(0.02)  # polling for the window manager to start, not pacing the game

    @staticmethod
    def _announced(env):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True)
        return r.returncode == 0 and b"window id" in r.stdout

    def check(self):
        self.helper.check()

    def stop(self):
        self.helper.stop()


class XConnection:
    """Just enough of the X protocol to send what a window manager sends."""

    def __init__(self, display):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X" + display.lstrip(":").split(".")[0])
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise Failure("X server refused the connection")
        self._read(struct.unpack("<H", head[6:8])[0] * 4)

    def _read(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise Failure("X server closed the connection")
            data += part
        return data

    def _reply(self):
        while True:
            packet = self._read(32)
            if packet[0] == 1:
                return packet + self._read(struct.unpack("<I", packet[4:8])[0] * 4)
            if packet[0] == 0:
                raise Failure("X error %d" % packet[1])

    def atom(self, name):
        n = name.encode()
        pad = (4 - len(n) % 4) % 4
        self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(n) + pad) // 4, len(n)) + n + b"\0" * pad)
        return struct.unpack("<I", self._reply()[8:12])[0]

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, the close request of a window manager, and waits until it is delivered."""
        protocols, delete = self.atom("WM_PROTOCOLS"), self.atom("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        self.sock.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus: a round trip
        self._reply()

    def close(self):
        self.sock.close()


class Session:
    """One run of the game in its own folder and on its own X server."""

    def __init__(self, kelpin, sheet, artifacts, name, screen=(1024, 768), files=None, display=True,
                 copy_sheet=True, window_manager=False, signals=None, depth=24, limits=None, prepare=None,
                 wrapper=(), folder=None):
        # folder: another session's, for a second copy of the game beside the
        # first (its owner removes it).
        self.kelpin, self.artifacts, self.name = kelpin, artifacts, name
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="kelpin-e2e-")
        if copy_sheet:
            shutil.copy(sheet, os.path.join(self.folder, "Kelpin.ima"))
        for fname, content in (files or {}).items():
            os.makedirs(os.path.dirname(os.path.join(self.folder, fname)), exist_ok=True)
            with open(os.path.join(self.folder, fname), "wb") as f:
                f.write(content)
        # prepare(folder): what files cannot say (links, folders), before the game starts.
        if prepare:
            prepare(self.folder)
        # Helper programs, stopped in reverse order; a test that finds one
        # dead fails with its reason.
        self.helpers = []
        try:
            self.server = XServer(*screen, depth) if display else None
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            if self.server:
                self.helpers.append(self.server)
                env["DISPLAY"] = self.server.display
            # The host's settings (scaling, full screen, window size) of this run
            # only: config/kelpin/settings in the session's folder.
            env["XDG_CONFIG_HOME"] = os.path.join(self.folder, "config")
            self.env = env
            # Full screen is the window manager's business on X; a small one that
            # knows the full-screen state serves the scenarios that need it.
            self.wm = WindowManager(env) if window_manager else None
            if self.wm:
                self.helpers.append(self.wm)
            tag = "" if self.own_folder else "." + name
            self.out = open(os.path.join(self.folder, ".stdout" + tag), "w+b")
            self.err = open(os.path.join(self.folder, ".stderr" + tag), "w+b")
            # signals: {number: signal.SIG_IGN or SIG_DFL}, the dispositions the
            # game inherits, as a shell or a session manager would leave them.
            # limits: {resource.RLIMIT_...: value}, as a shell's ulimit sets them.
            def preexec():
                for number, disposition in (signals or {}).items():
                    signal.signal(number, disposition)
                for which, value in (limits or {}).items():
                    resource.setrlimit(which, (value, value))
            # wrapper: a command that runs the game in its place (setpriv), execing it.
            self.proc = subprocess.Popen([*wrapper, kelpin], cwd=self.folder, env=env, stdout=self.out, stderr=self.err,
                                         stdin=subprocess.DEVNULL, preexec_fn=preexec if signals or limits else None)
        except BaseException:
            self._stop_helpers()
            raise
        self.window = None
        self.last = None
        self.shots = 0

    # --- the process ---------------------------------------------------------
    def check_helpers(self):
        """Raises HelperDied if the X server or the window manager is gone."""
        for helper in self.helpers:
            helper.check()

    def wait_exit(self, timeout=TIMEOUT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the game to end", "it still running after %.0f s" % timeout)
        self.out.seek(0)
        self.err.seek(0)
        return code, self.out.read(), self.err.read()

    def expect_exit(self, code, stdout=b"", stderr=b"", stdout_pattern=None, stderr_lines=None):
        import re
        got, out, err = self.wait_exit()
        problems = []
        if got != code:
            problems.append("exit code %d, got %d" % (code, got))
        if stdout_pattern is not None:
            if not re.fullmatch(stdout_pattern, out):
                problems.append("standard output matching %r, got %r" % (stdout_pattern, out))
        elif out != stdout:
            problems.append("standard output %r, got %r" % (stdout, out))
        if stderr_lines is not None:
            if err.count(b"\n") != stderr_lines or not err.endswith(b"\n") or len(err.strip()) == 0:
                problems.append("%d line(s) on standard error, got %r" % (stderr_lines, err))
        elif err != stderr:
            problems.append("standard error %r, got %r" % (stderr, err))
        if problems:
            self.check_helpers()
            raise Failure("expected " + "; ".join(problems))
        return out, err

    def file(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()
        self._stop_helpers()

    def _stop_helpers(self):
        for helper in reversed(self.helpers):
            helper.stop()
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    # --- the window ----------------------------------------------------------
    def _x(self, *args, check=True):
        r = subprocess.run(list(args), env=self.env, capture_output=True)
        if check and r.returncode != 0:
            self.check_helpers()
            raise Failure("%s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace").strip()))
        return r.stdout.decode()

    def find_window(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                code, out, err = self.wait_exit()
                self.check_helpers()
                raise Failure("expected a window titled 'Kelpin'; the game ended with code %d, stdout %r, "
                              "stderr %r" % (code, out, err))
            ids = self._x("xdotool", "search", "--onlyvisible", "--name", "^Kelpin$", check=False).split()
            if ids:
                self.window = int(ids[0])
                return self.window
            time.sleep(0.02)  # polling for the window to appear, not pacing the game
        self.fail("a window titled 'Kelpin'", "no such window after %.0f s" % TIMEOUT)

    def window_size(self):
        out = self._x("xdotool", "getwindowgeometry", str(self.window))
        for line in out.splitlines():
            if "Geometry:" in line:
                w, h = line.split(":")[1].strip().split("x")
                return int(w), int(h)
        raise Failure("no geometry for the window: %r" % out)

    def shot(self, tries=3):
        # On a loaded machine xwd has once handed back a dump of 24 bits a
        # pixel, a format this window does not have (cause not traced); a dump
        # that odd is taken again, a few times, before it counts.
        for attempt in range(tries):
            r = subprocess.run(["xwd", "-silent", "-id", str(self.window)], env=self.env, capture_output=True)
            if r.returncode != 0:
                self.check_helpers()
                raise Failure("xwd failed: %s" % r.stderr.decode(errors="replace").strip())
            try:
                dump = parse_xwd(r.stdout)
                break
            except Failure:
                if attempt == tries - 1:
                    raise
                time.sleep(0.05)  # before taking it again, not pacing the game
        self.last = to_picture(*dump)
        return self.last

    def wait_for(self, what, condition, timeout=TIMEOUT):
        """Takes screenshots until condition(picture) holds; returns that picture (see poll_pictures)."""
        def ended():
            code = self.proc.poll()
            return None if code is None else "the game ended with code %d" % code
        return poll_pictures(self, what, condition, timeout, ended)

    def wait_change(self, what, before, region=None, timeout=TIMEOUT):
        def changed(p):
            if region is None:
                return p.pixels != before.pixels
            return p.block(*region) != before.block(*region)
        return self.wait_for(what, lambda p: (changed(p), "the picture unchanged"), timeout)

    def fail(self, expected, showed):
        self.check_helpers()
        os.makedirs(self.artifacts, exist_ok=True)
        note = ""
        if self.last is not None:
            self.shots += 1
            path = os.path.join(self.artifacts, "%s-failure-%d.png" % (self.name, self.shots))
            self.last.png(path)
            note = " (screenshot: %s)" % path
        raise Failure("expected %s; the window showed %s%s" % (expected, showed, note))

    def save(self, filename, picture=None):
        os.makedirs(self.artifacts, exist_ok=True)
        (picture or self.last).png(os.path.join(self.artifacts, filename))

    # --- input ---------------------------------------------------------------
    def to_window(self, x, y, picture=None):
        """The window pixel at the middle of game pixel (x, y)."""
        p = picture or self.last
        return p.offset[0] + x * p.scale + p.scale // 2, p.offset[1] + y * p.scale + p.scale // 2

    def click(self, x, y, button=1, exact=None):
        wx, wy = exact if exact else self.to_window(x, y)
        # mousedown/mouseup rather than click, which waits 100 ms after the click
        self._x("xdotool", "mousemove", "--window", str(self.window), str(wx), str(wy), "mousedown", str(button),
                "mouseup", str(button))

    def key(self, *names):
        self.point_inside()
        self._x("xdotool", "key", "--delay", "20", *names)

    def type(self, text):
        self.point_inside()
        self._x("xdotool", "type", "--delay", "60", text)

    def point_inside(self):
        # Keyboard focus follows the pointer on a bare X server.
        self._x("xdotool", "mousemove", "--window", str(self.window), "5", "5")

    def resize(self, w, h):
        self._x("xdotool", "windowmove", str(self.window), "0", "0", "windowsize", str(self.window), str(w), str(h))

    def request_close(self):
        try:
            x = XConnection(self.server.display)
            try:
                x.request_close(self.window)
            finally:
                x.close()
        except (Failure, OSError):
            self.check_helpers()
            raise


# --- what the game draws with: its chip sheet and the 8 x 8 console font ---------

def read_sheet(path):
    """Cuts the 36 chip pictures (palette indices, 24 x 24) out of Kelpin.ima's picture block."""
    with open(path, "rb") as f:
        data = f.read()
    w, h = struct.unpack("<hh", data[4:8])
    bw = (w + 7) // 8
    pw, ph = struct.unpack("<HH", data[16:20])
    if (pw + 1, ph + 1) != (w, h) or len(data) < 16 + 4 * bw * h + 6:
        raise Failure("Kelpin.ima: header %dx%d, block %dx%d, %d bytes" % (w, h, pw + 1, ph + 1, len(data)))
    rows = []
    for y in range(h):
        base = 20 + y * 4 * bw
        planes = [data[base + p * bw:base + (p + 1) * bw] for p in range(4)]  # planes 3, 2, 1, 0
        rows.append(bytes(sum(((planes[p][x >> 3] >> (7 - (x & 7))) & 1) << (3 - p) for p in range(4))
                          for x in range(w)))
    chips = {}
    for k in range(1, 37):
        cx, cy = 24 * ((k - 1) // 6), 24 * ((k - 1) % 6)
        chips[k] = b"".join(rows[cy + j][cx:cx + 24] for j in range(24))
    return chips


EMPTY_CELL = b"".join(bytes([DARK_BLUE] * 24) if j == 0 else bytes([DARK_BLUE] + [GREY] * 23) for j in range(24))

FONT_PATH = "/usr/share/consolefonts/Uni2-VGA8.psf.gz"


def read_font():
    """The 8 x 8 glyphs of code page 437 bytes 32..255, from the Debian console font."""
    with gzip.open(FONT_PATH) as f:
        data = f.read()
    if data[:2] != b"\x36\x04" or data[3] != 8:
        raise Failure("%s is not an 8 x 8 PSF 1 font" % FONT_PATH)
    count = 512 if data[2] & 1 else 256
    glyphs = [data[4 + 8 * i:12 + 8 * i] for i in range(count)]
    by_char = {}
    table = data[4 + 8 * count:]
    glyph, i, in_sequence = 0, 0, False
    while i + 1 < len(table) and glyph < count:
        u = struct.unpack("<H", table[i:i + 2])[0]
        i += 2
        if u == 0xFFFF:
            glyph, in_sequence = glyph + 1, False
        elif u == 0xFFFE:
            in_sequence = True
        elif not in_sequence:
            by_char.setdefault(chr(u), glyphs[glyph])
    font = {}
    for b in range(32, 256):
        ch = bytes([b]).decode("cp437")
        if ch in by_char:
            font[b] = by_char[ch]
    return font


class Lettering:
    """Reads and draws the game's texts: 8 x 8 cells of code page 437."""

    def __init__(self):
        self.font = read_font()
        self.by_bits = {}
        for b in sorted(self.font, key=lambda b: (b != 32, b >= 127, b)):
            self.by_bits.setdefault(self.font[b], b)

    def read(self, picture, x, y, count, face):
        """The text of count cells at (x, y) whose letters are in colour face ('?' for an unknown cell)."""
        out = bytearray()
        for i in range(count):
            bits = bytes(sum(1 << (7 - dx) for dx in range(8) if picture.at(x + 8 * i + dx, y + dy) == face)
                         for dy in range(8))
            out.append(self.by_bits.get(bits, ord("?")))
        return out.decode("cp437")

    def draw(self, canvas, x, y, text, colour):
        """Sets the glyph pixels of text in a {(x, y): colour} canvas."""
        for i, b in enumerate(text.encode("cp437")):
            rows = self.font[b]
            for dy in range(8):
                for dx in range(8):
                    if rows[dy] >> (7 - dx) & 1:
                        canvas[(x + 8 * i + dx, y + dy)] = colour

    def raised(self, canvas, x, y, text, face, right=1):
        """The program's standing-out text: black to the right, dark green to the left, the face on top."""
        self.draw(canvas, x + right, y, text, BLACK)
        self.draw(canvas, x - 1, y, text, DARK_GREEN)
        self.draw(canvas, x, y, text, face)
