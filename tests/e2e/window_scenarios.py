#!/usr/bin/python3
"""The window as the host shows it: the sharp fill, the scaling key, the
settings kept between runs, and native Wayland.

  window_scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

The X scenarios run under a small window manager on their own X server, as
the scaling scenario of scenarios.py does. The Wayland one runs the game on a
headless compositor (mutter) in a session bus of its own and reads the
window's picture back from the shared-memory buffer the game hands the
compositor; where that compositor cannot run it is skipped (exit code 77)
with the reason.
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import player as P  # noqa: E402
import scenarios as SC  # noqa: E402
import signal_scenarios as SG  # noqa: E402
import screen as S  # noqa: E402
from harness import Failure, Skip  # noqa: E402
from scenarios import Game, Env  # noqa: E402

SETTINGS = "config/kelpin/settings"  # in the session's folder, which is its XDG_CONFIG_HOME
PALETTE = [(r << 16) | (g << 8) | b for r, g, b in H.PALETTE]


# --- reading a sharp window ------------------------------------------------------------

def sharp_fit(width, height):
    """The largest 4:3 rectangle in the window (width rounded down), centred: x, y, w, h."""
    h = min(height, width * 3 // 4)
    w = h * 4 // 3
    return (width - w) // 2, (height - h) // 2, w, h


def footprints(start, size, count, screen):
    """For each window column (or row): None outside the picture, else the first and last game
    pixel that the window pixel's square touches."""
    out = []
    for x in range(count):
        p = x - start
        if p < 0 or p >= size:
            out.append(None)
        else:
            out.append((p * screen // size, ((p + 1) * screen - 1) // size))
    return out


def sharp_differences(raw, expected, slack=0):
    """None if the window shows `expected` (640 x 480 palette indices) at its largest 4:3 fit,
    sharp: a window pixel whose square lies inside one game pixel in that pixel's exact colour,
    one that straddles an edge a mix of the game pixels it touches (and some of those a true
    mix, not one of the colours: the edges are softened), the borders black. `slack`: how far
    below the darker of the two a mix's channel may read, on a screen whose narrower channels
    drop low bits."""
    width, height, stride, data = raw
    ox, oy, w, h = sharp_fit(width, height)
    cols = footprints(ox, w, width, H.WIDTH)
    rows = footprints(oy, h, height, H.HEIGHT)
    words = memoryview(data).cast("I")
    per_row = stride // 4
    bad, inside, mixed = [], 0, 0
    for y in range(height):
        line = words[y * per_row:y * per_row + width]
        fy = rows[y]
        if fy is None:
            if any(v & 0xFFFFFF for v in line):
                bad.append("border row %d not black" % y)
            continue
        if any(v & 0xFFFFFF for v in line[:ox]) or any(v & 0xFFFFFF for v in line[ox + w:]):
            bad.append("border of row %d not black" % y)
        gy0, gy1 = fy
        top, bottom = expected[gy0 * H.WIDTH:(gy0 + 1) * H.WIDTH], expected[gy1 * H.WIDTH:(gy1 + 1) * H.WIDTH]
        for x in range(ox, ox + w):
            v = line[x] & 0xFFFFFF
            gx0, gx1 = cols[x]
            if gy0 == gy1 and gx0 == gx1:
                inside += 1
                if v != PALETTE[top[gx0]]:
                    bad.append("(%d, %d) inside game pixel (%d, %d) is %06x, not colour %d (%06x)" % (
                        x, y, gx0, gy0, v, top[gx0], PALETTE[top[gx0]]))
            else:
                around = (PALETTE[top[gx0]], PALETTE[top[gx1]], PALETTE[bottom[gx0]], PALETTE[bottom[gx1]])
                if v not in around:
                    mixed += 1
                for shift in (0, 8, 16):
                    c = (v >> shift) & 0xFF
                    if not min((a >> shift) & 0xFF for a in around) - slack <= c <= max(
                            (a >> shift) & 0xFF for a in around):
                        bad.append("(%d, %d) on the edge of game pixels %d..%d, %d..%d is %06x, no mix of them" % (
                            x, y, gx0, gx1, gy0, gy1, v))
                        break
            if len(bad) > 3:
                break
        if len(bad) > 3:
            break
    if bad:
        return "a %dx%d window whose picture at its 4:3 fit %dx%d+%d+%d is off: %s" % (
            width, height, w, h, ox, oy, "; ".join(bad[:4]))
    if inside == 0:
        return "no window pixel inside a game pixel"
    if mixed == 0:
        return "no edge softened: nearest pixels, not the sharp fill"
    return None


def raw_shot(s):
    r = subprocess.run(["xwd", "-silent", "-id", str(s.window)], env=s.env, capture_output=True)
    if r.returncode != 0:
        raise Failure("xwd failed: %s" % r.stderr.decode(errors="replace").strip())
    return H.parse_xwd(r.stdout)


def wait_sharp(g, what, expected, size, slack=0):
    deadline = time.monotonic() + H.TIMEOUT
    seen = "nothing"
    while True:
        raw = raw_shot(g.s)
        if (raw[0], raw[1]) != size:
            seen = "a window of %dx%d" % (raw[0], raw[1])
        else:
            d = sharp_differences(raw, expected, slack)
            if d is None:
                return raw
            seen = d
        if time.monotonic() > deadline or g.s.proc.poll() is not None:
            g.s.fail(what, seen)


def wait_crisp(g, what, expected, size, scale, offset):
    def ok(p):
        if (p.window_size, p.scale, p.offset) != (size, scale, offset):
            return False, "a %dx%d window at scale %d, picture at %s" % (*p.window_size, p.scale, p.offset)
        if not p.border_ok:
            return False, "borders that are not black"
        d = g.screen.differences(p, expected)
        return d is None, "a picture that is off: %s" % d
    return g.s.wait_for(what, ok)


def cell_edge_pixels(raw, cell):
    """The first and the last window pixel of a board cell in a sharp window: the outermost
    window pixels whose middles lie inside the cell."""
    ox, oy, w, h = sharp_fit(raw[0], raw[1])
    gx, gy = S.cell_corner(*cell)

    def first(g, size, screen):  # smallest p with (p + 1/2) * screen / size >= g
        p = 0
        while (2 * p + 1) * screen < 2 * g * size:
            p += 1
        return p

    def last(g, size, screen):  # largest p with (p + 1/2) * screen / size < g + 24
        return first(g + 24, size, screen) - 1

    return ((ox + first(gx, w, H.WIDTH), oy + first(gy, h, H.HEIGHT)),
            (ox + last(gx, w, H.WIDTH), oy + last(gy, h, H.HEIGHT)))


class State:
    def __init__(self, g, deal):
        self.g, self.board, self.chip, self.chips, self.score = g, dict(deal[0]), deal[1], 138, 30

    def expected(self):
        return self.g.expected(self.board, self.chip, self.chips, self.score)


# --- scenario: the sharp fill, the clicks in it, and the key ------------------------------------

def place_sharp(g, st, raw, corner, size, scale, offset):
    """Clicks the first (corner 0) or last (1) window pixel of a legal cell in the sharp window,
    switches to whole multiples with F12 to read that the chip went there, checks that picture
    whole, and switches back; returns the sharp window's shot."""
    cell = P.choose(st.board, st.chip, P.chips_to_come(list(st.board.values()) + [st.chip]))
    n = P.fits(st.board, st.chip, cell)
    where = cell_edge_pixels(raw, cell)[corner]
    g.s.click(0, 0, exact=where)
    # The key takes the window to whole multiples, where the harness reads the game pixels.
    g.s.key("F12")
    st.chips, st.score = st.chips - 1, st.score + P.points(n)
    chip = st.chip
    want = ("Chips: %3d" % st.chips, "Punkte: %5d" % st.score)

    def placed(p):
        if (p.window_size, p.scale, p.offset) != (size, scale, offset):
            return False, "a %dx%d window at scale %d, picture at %s, rather than whole multiples" % (
                *p.window_size, p.scale, p.offset)
        got = g.screen.code_of.get(p.block(*S.cell_corner(*cell), 24, 24))
        return (got == chip and g.screen.read_panel(p) == want), "cell %s showing %s, the panel %r" % (
            cell, got, g.screen.read_panel(p))
    p = g.s.wait_for("a click on the %s window pixel %s of cell %s in the sharp %dx%d window to place chip %d "
                     "there, and F12 to show it by whole multiples" % (("first", "last")[corner], where, cell,
                                                                       size[0], size[1], chip), placed)
    st.board[cell] = chip
    st.chip = g.screen.read_next(p)
    wait_crisp(g, "whole multiples after F12: scale %d in the %dx%d window, centred" % ((scale,) + size),
               st.expected(), size, scale, offset)
    g.s.key("F12")
    return wait_sharp(g, "the sharp fill again after F12 once more", st.expected(), size)


def window_sharp(env):
    with Game(env, "window_sharp", screen=(1600, 1200), window_manager=True) as g:
        g.s.find_window()
        if g.s.window_size() != (1280, 960):
            g.s.fail("a window at twice the size (1280x960) on a 1600x1200 desktop, as without settings",
                     "a window of %dx%d" % g.s.window_size())
        st = State(g, g.wait_deal("the start screen at twice the size: a whole multiple, today's picture"))
        g.s.resize(1000, 700)
        raw = wait_sharp(g, "the picture at its largest 4:3 fit in a 1000x700 window (933x700 at 33, 0), sharp",
                         st.expected(), (1000, 700))
        for corner in (0, 1):
            raw = place_sharp(g, st, raw, corner, (1000, 700), 1, (180, 110))
        # Full screen: the desktop's 1600 x 1200 is itself 4:3, so the sharp
        # picture fills it (2.5 times); whole multiples show twice, centred.
        g.s.key("alt+Return")
        raw = wait_sharp(g, "full screen after Alt+Enter, the sharp picture filling the 1600x1200 desktop",
                         st.expected(), (1600, 1200))
        for corner in (1, 0):
            raw = place_sharp(g, st, raw, corner, (1600, 1200), 2, (160, 120))
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: the sharp fill on screens of 16 and 15 bits a pixel --------------------------------

def window_sharp_narrow_pixels(env):
    # Their channels are 5 or 6 bits, not whole bytes: the sharp picture is
    # the same, its mixes as the screen holds them.
    for depth in (16, 15):
        with Game(env, "window_sharp_%dbit" % depth, screen=(1280, 1024), depth=depth) as g:
            g.s.find_window()
            st = State(g, g.wait_deal("the start screen in a 640x480 window on a %d-bit screen" % depth))
            g.s.resize(1000, 750)
            wait_sharp(g, "the sharp fill of a 1000x750 window on a %d-bit screen, not whole multiples" % depth,
                       st.expected(), (1000, 750), slack=7)
            g.s.key("F12")
            wait_crisp(g, "whole multiples after F12 on a %d-bit screen" % depth, st.expected(), (1000, 750), 1,
                       (180, 135))
            g.s.key("Escape")
            g.s.expect_exit(0)


# --- scenario: what one run chose comes back in the next --------------------------------------

def window_remembered(env):
    with Game(env, "window_remembered_1", screen=(1600, 1200), window_manager=True) as g:
        g.s.find_window()
        st = State(g, g.wait_deal("the start screen"))
        g.s.resize(1000, 700)
        wait_sharp(g, "the sharp fill of a 1000x700 window", st.expected(), (1000, 700))
        g.s.key("F12")
        wait_crisp(g, "whole multiples after F12", st.expected(), (1000, 700), 1, (180, 110))
        g.s.key("alt+Return")
        wait_crisp(g, "full screen after Alt+Enter, at twice the size", st.expected(), (1600, 1200), 2, (160, 120))
        g.s.key("Escape")
        g.s.expect_exit(0)
        settings = g.s.file(SETTINGS)
        if settings is None:
            raise Failure("expected the settings file %s after the run; there is none" % SETTINGS)
        text = settings.decode("utf-8", "replace")
        if len(settings) > 1000 or not all(c.isprintable() or c == "\n" for c in text):
            raise Failure("expected a small text file of settings; got %r" % settings[:200])
        if any(n.endswith(".tmp") for n in os.listdir(os.path.dirname(os.path.join(g.s.folder, SETTINGS)))):
            raise Failure("expected no temporary file beside the settings")
    with Game(env, "window_remembered_2", screen=(1600, 1200), window_manager=True,
              files={SETTINGS: settings}) as g:
        g.s.find_window()
        deal = g.wait_deal("the start screen")
        st = State(g, deal)
        wait_crisp(g, "the next run starting full screen with whole multiples, as the last one ended (settings: "
                   "%r)" % settings.decode(errors="replace"), st.expected(), (1600, 1200), 2, (160, 120))
        g.s.key("alt+Return")
        wait_crisp(g, "the window back at the 1000x700 the last run chose, whole multiples", st.expected(),
                   (1000, 700), 1, (180, 110))
        g.s.key("F12")
        wait_sharp(g, "the sharp fill after F12", st.expected(), (1000, 700))
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: a logout keeps the window's settings too -------------------------------------------

def window_settings_display_lost(env):
    with Game(env, "window_settings_display_lost_1", screen=(1600, 1200), window_manager=True) as g:
        g.s.find_window()
        st = State(g, g.wait_deal("the start screen"))
        g.s.resize(1000, 700)
        wait_sharp(g, "the sharp fill of a 1000x700 window", st.expected(), (1000, 700))
        g.s.server.stop()  # the X server ends, as at a logout: on purpose, not the game's fault
        code, out, err = g.s.wait_exit()
        if code != 0 or out or err:
            raise Failure("expected the game to end quietly with 0 when the display went away; got %d, stdout %r, "
                          "stderr %r" % (code, out, err))
        settings = g.s.file(SETTINGS)
        if settings is None:
            raise Failure("expected the settings file %s after the display went away; there is none" % SETTINGS)
    with Game(env, "window_settings_display_lost_2", screen=(1600, 1200), window_manager=True,
              files={SETTINGS: settings}) as g:
        g.s.find_window()
        # Whole multiples, where the harness reads the deal.
        g.s.key("F12")
        st = State(g, g.wait_deal("the start screen"))
        wait_crisp(g, "the next run's window at the 1000x700 chosen before the display went away (settings: %r)"
                   % settings.decode(errors="replace"), st.expected(), (1000, 700), 1, (180, 110))
        g.s.key("F12")
        wait_sharp(g, "the sharp fill after F12", st.expected(), (1000, 700))
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: a damaged settings file changes nothing -------------------------------------------

DAMAGED = (b"\x00\xff\xfe\x89PNG\r\n" + b"scaling = purple\nfullscreen = maybe\nwindow = 99999x-3\n"
           + b"window = 300x200\n" + b"=" * 5000 + b"\nscaling\n")


def window_damaged_settings(env):
    with Game(env, "window_damaged_settings", screen=(2000, 1500), window_manager=True,
              files={SETTINGS: DAMAGED}) as g:
        g.s.find_window()
        st = State(g, g.wait_deal("the start screen"))
        wait_crisp(g, "today's start in spite of a damaged settings file: a 1280x960 window at twice the size",
                   st.expected(), (1280, 960), 2, (0, 0))
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: full screen on a bare X server, with no window manager to ask -----------------------

def settings_lines(g):
    settings = g.s.file(SETTINGS)
    return None if settings is None else [l for l in settings.decode(errors="replace").splitlines()
                                           if l and not l.startswith("#")]


def window_no_window_manager(env):
    # Nobody acts on a request for full screen: the window covers the screen
    # itself, and the picture drawn is the one the window has room for.
    with Game(env, "window_no_window_manager_1", screen=(1024, 768)) as g:
        g.s.find_window()
        st = State(g, g.wait_deal("the start screen in a 640x480 window"))
        for turn in (1, 2):
            g.s.key("alt+Return")
            wait_sharp(g, "Alt+Enter (%d) with no window manager: the window covering the 1024x768 screen and the "
                       "sharp picture filling it, not a crop" % turn, st.expected(), (1024, 768))
            g.s.key("alt+Return")
            wait_crisp(g, "Alt+Enter again: the 640x480 window back", st.expected(), (640, 480), 1, (0, 0))
        g.s.key("alt+Return")
        wait_sharp(g, "full screen once more before the end", st.expected(), (1024, 768))
        g.s.key("Escape")
        g.s.expect_exit(0)
        lines = settings_lines(g)
        if lines != ["scaling = sharp", "fullscreen = yes"]:
            raise Failure("expected the settings to say full screen and name no window size (the window was never "
                          "resized); got %r" % lines)
    # A size larger than the screen is used as clamped, and written back so.
    with Game(env, "window_no_window_manager_2", screen=(1024, 768),
              files={SETTINGS: b"window = 9000x9000\nfullscreen = yes\n"}) as g:
        g.s.find_window()
        g.s.key("F12")
        st = State(g, g.wait_deal("the start screen, full screen by whole multiples after F12"))
        g.s.key("F12")
        wait_sharp(g, "the sharp fill of the whole screen, as the settings ask", st.expected(), (1024, 768))
        g.s.key("alt+Return")
        wait_sharp(g, "the window at the 9000x9000 of the settings clamped to the 1024x768 screen",
                   st.expected(), (1024, 768))
        g.s.key("Escape")
        g.s.expect_exit(0)
        lines = settings_lines(g)
        if lines != ["scaling = sharp", "fullscreen = no", "window = 1024x768"]:
            raise Failure("expected the settings to name the window's size as clamped, 1024x768; got %r" % lines)


# --- scenario: too little memory for the window to grow ------------------------------------------

# As `ulimit -v 40960` leaves it: the game at 640 x 480 takes about 26 MiB of
# address space, a 3840 x 2160 window's framebuffer 32 MiB more.
SHORT = {resource.RLIMIT_AS: 40 << 20}
SHORT_LINE = re.compile(rb"kelpin: not enough memory to draw the window at (\d+)x(\d+); (it keeps|it opens at) "
                        rb"(\d+)x(\d+)\n")


def one_short_line(err, how, tried, kept=None):
    m = SHORT_LINE.fullmatch(err)
    if not m or m.group(3) != how.encode() or (int(m.group(1)), int(m.group(2))) != tried or \
            (kept and (int(m.group(4)), int(m.group(5))) != kept):
        raise Failure("expected one line on standard error saying the %dx%d window could not be drawn and %s %s; "
                      "got %r" % (tried + (how, "%dx%d" % kept if kept else "a smaller size", err)))
    return int(m.group(4)), int(m.group(5))


def window_short_of_memory(env):
    # Grown during the name entry: the window keeps its size and picture, and
    # the name typed before and after is saved.
    with Game(env, "window_short_of_memory_entry", screen=(3840, 2160), limits=SHORT,
              files={"Kelpin.hsc": SC.hsc_bytes(SG.LOW_TABLE), SETTINGS: b"window = 640x480\n"}) as g:
        g.table = list(SG.LOW_TABLE)
        score, place, (x, y) = SG.reach_name_entry(g)
        g.s.type("Kurz")
        g.s.resize(3840, 2160)
        g.s.wait_for("the window back at 640x480 with the name entry as it was ('Kurz' typed)",
                     lambda p: (p.window_size == (640, 480) and
                                g.screen.letters.read(p, x, y, 5, H.WHITE) == "Kurz_", "a %dx%d window" % p.window_size))
        g.s.type("atmig")
        g.s.key("Return")
        g.s.key("Escape")
        code, out, err = g.s.wait_exit()
        if code != 0 or out:
            raise Failure("expected the game to go on and end with 0 after Escape; got %d, stdout %r, stderr %r" % (
                code, out, err))
        one_short_line(err, "it keeps", (3840, 2160), (640, 480))
        want, _ = SC.insert(g.table, "Kurzatmig", score)
        if g.s.file("Kelpin.hsc") != SC.hsc_bytes(want):
            raise Failure("expected the entry 'Kurzatmig' with %d points saved; got %r" % (
                score, g.s.file("Kelpin.hsc")))
    # Started at a size it cannot draw (four times, 2560 x 1920, on this
    # screen): it opens at a smaller whole multiple.
    with Game(env, "window_short_of_memory_start", screen=(3840, 2160), limits=SHORT) as g:
        g.s.find_window()
        size = g.s.window_size()
        scale = size[0] // 640
        if size != (640 * scale, 480 * scale) or not 1 <= scale < 4:
            g.s.fail("a window at a whole multiple below four times", "a window of %dx%d" % size)
        g.wait_deal("the start screen at %dx%d" % size)
        g.s.key("Escape")
        code, out, err = g.s.wait_exit()
        if code != 0 or out:
            raise Failure("expected exit 0 after Escape; got %d, stdout %r, stderr %r" % (code, out, err))
        one_short_line(err, "it opens at", (2560, 1920), size)


# --- scenario: native Wayland under a headless compositor ----------------------------------------

TOPLEVEL = re.compile(rb"get_xdg_surface\(new id xdg_surface@\d+, wl_surface@(\d+)\)")
CREATE_POOL = re.compile(rb"wl_shm@\d+\.create_pool\(new id wl_shm_pool@(\d+), fd \d+, (\d+)\)")
CREATE_BUFFER = re.compile(rb"wl_shm_pool@(\d+)\.create_buffer\(new id wl_buffer@(\d+), (\d+), (\d+), (\d+), (\d+), "
                           rb"(\d+)\)")
XRGB8888, ARGB8888 = 1, 0
UNREADABLE = "unreadable"


def game_buffer(log):
    """From the client's protocol log: the last shared-memory buffer attached to the window's own
    surface (the toplevel; the decorations are subsurfaces) and committed, as (pool size, offset,
    width, height, stride, format), or None."""
    top = TOPLEVEL.search(log)
    if not top:
        return None
    surface = top.group(1)
    attach = re.compile(rb"wl_surface@%s\.attach\(wl_buffer@(\d+), " % surface)
    found = None
    pools, buffers = {}, {}
    for line in log.splitlines():
        m = CREATE_POOL.search(line)
        if m:
            pools[m.group(1)] = int(m.group(2))
            continue
        m = CREATE_BUFFER.search(line)
        if m:
            pool, buf = m.group(1), m.group(2)
            buffers[buf] = (pools.get(pool), *(int(v) for v in m.groups()[2:]))
            continue
        m = attach.search(line)
        if m and m.group(1) in buffers:
            found = ("attached", buffers[m.group(1)])
        elif found and line.endswith(b"wl_surface@%s.commit()" % surface):
            found = ("committed", found[1])
    return found[1] if found and found[0] == "committed" else None


def shared_maps(pid, size):
    """The client's shared mappings of memory files of this size (where its pools live)."""
    out = []
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and parts[1].endswith("s") and parts[5].startswith("/memfd:"):
                start, end = (int(v, 16) for v in parts[0].split("-"))
                if end - start >= size:
                    out.append(start)
    return out


def read_back(env, proc, buf):
    """The game's picture as the buffer handed to the compositor holds it, read from the
    client's memory (a process may read its own child's): a Picture, or None."""
    pool_size, offset, width, height, stride, fmt = buf
    if pool_size is None or fmt not in (XRGB8888, ARGB8888) or offset + stride * height > pool_size:
        return None
    for start in shared_maps(proc.pid, pool_size):
        try:
            with open("/proc/%d/mem" % proc.pid, "rb") as mem:
                mem.seek(start + offset)
                data = mem.read(stride * height)
        except PermissionError:
            return UNREADABLE  # the system forbids reading even a child's memory
        try:
            picture = H.to_picture(width, height, stride, data)
        except Failure:
            continue
        board, odd = env.screen.read_board(picture)
        if not odd and set(board) == set(P.START_CELLS) and \
                env.screen.read_panel(picture) == ("Chips: 138", "Punkte:    30") and picture.border_ok:
            nxt = env.screen.read_next(picture)
            if nxt and nxt != 37:
                want = env.screen.expected(env.screen.read_title(picture), board, nxt, 138, 30, S.DEFAULT_TABLE)
                if env.screen.differences(picture, want) is None:
                    return picture
    return None


class Compositor:
    """Headless mutter on a Wayland socket of its own, in a session bus of its own."""

    def __init__(self, folder):
        for tool in ("mutter", "dbus-run-session"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (scripts/install-deps installs it)" % tool)
        self.runtime = os.path.join(folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.name = "kelpin-e2e-%d" % os.getpid()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   GSETTINGS_BACKEND="memory")
        self.log = open(os.path.join(folder, "mutter.log"), "w+b")
        self.proc = subprocess.Popen(
            ["dbus-run-session", "--", "mutter", "--wayland", "--headless", "--no-x11", "--virtual-monitor",
             "1920x1080", "--wayland-display", self.name], env=env, stdout=self.log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, start_new_session=True)
        socket = os.path.join(self.runtime, self.name)
        deadline = time.monotonic() + H.TIMEOUT
        while not os.path.exists(socket):
            if self.proc.poll() is not None:
                self.log.seek(0)
                tail = self.log.read().decode(errors="replace").strip().splitlines()[-3:]
                raise Skip("mutter ended at once (exit code %d): %s" % (self.proc.returncode, " | ".join(tail)))
            if time.monotonic() > deadline:
                self.stop()
                raise Skip("mutter made no Wayland socket within %.0f s" % H.TIMEOUT)
            time.sleep(0.05)  # polling for the socket, not pacing the game

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)  # mutter and its session bus, started for this test
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()


def run_on_wayland(env, comp, folder, name, extra):
    """Starts the game on the compositor; returns (process, stderr path) once the window's
    surface has a buffer attached and committed that shows the dealt start screen, whole
    multiples on the 1920 x 1080 monitor (1280 x 960, the picture twice), pixel for pixel."""
    game = os.path.join(folder, name)
    os.mkdir(game)
    shutil.copy(env.sheet, os.path.join(game, "Kelpin.ima"))
    genv = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    genv.update(WAYLAND_DISPLAY=comp.name, XDG_RUNTIME_DIR=comp.runtime, WAYLAND_DEBUG="client",
                XDG_CONFIG_HOME=os.path.join(game, "config"))
    genv.update(extra)
    err_path = os.path.join(game, ".stderr")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([env.kelpin], cwd=game, env=genv, stdout=subprocess.DEVNULL, stderr=err,
                                stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + H.TIMEOUT
    seen = "no buffer attached to the window's surface and committed"
    while True:
        with open(err_path, "rb") as f:
            log = f.read()
        buf = game_buffer(log)
        if buf:
            seen = "a %dx%d buffer attached and committed (pool of %s bytes), not yet showing the dealt start " \
                   "screen" % (buf[2], buf[3], buf[0])
            picture = read_back(env, proc, buf)
            if picture is UNREADABLE:
                print("     note: the game's memory cannot be read here; only the attached buffer is checked")
                return proc, err_path
            if picture is not None:
                os.makedirs(env.artifacts, exist_ok=True)
                picture.png(os.path.join(env.artifacts, "wayland-%s.png" % name))
                return proc, err_path
        if proc.poll() is not None:
            raise Failure("expected the game's window to get a buffer with the picture on Wayland (%s); it ended "
                          "with code %d: %s" % (name, proc.returncode, b"\n".join(
                              l for l in log.splitlines() if not l.startswith(b"["))[-300:]))
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            raise Failure("expected the window's surface to get a buffer showing the dealt start screen (%s), "
                          "read back from the client's shared memory; after %.0f s: %s" % (name, H.TIMEOUT, seen))
        time.sleep(0.05)  # polling the log


def end_by_sigterm(proc, err_path, name):
    time.sleep(0.5)  # let it settle into its idle wait; the outcome does not depend on this
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(H.TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure("expected SIGTERM to end the game (%s); it still ran after %.0f s" % (name, H.TIMEOUT))
    with open(err_path, "rb") as f:
        own = [l for l in f.read().splitlines() if not l.startswith(b"[") and l.strip()]
    # SIGTERM is a close request: the game ends as after Quit.
    if code != 0:
        raise Failure("expected exit code 0 after SIGTERM (%s); got %d" % (name, code))
    if own:
        raise Failure("expected nothing on standard error but the protocol log (%s); got %r" % (name, own[:3]))


def wayland(env):
    folder = tempfile.mkdtemp(prefix="kelpin-e2e-wayland-")
    comp = None
    try:
        comp = Compositor(folder)
        # Only WAYLAND_DISPLAY set: the window has no framebuffer of its own
        # there, so the picture goes through SDL's renderer.
        proc, err = run_on_wayland(env, comp, folder, "plain", {})
        end_by_sigterm(proc, err, "plain")
        # SDL_VIDEODRIVER chosen by the player wins over a DISPLAY that is set.
        proc, err = run_on_wayland(env, comp, folder, "chosen", {"DISPLAY": ":4095", "SDL_VIDEODRIVER": "wayland"})
        end_by_sigterm(proc, err, "chosen")
    finally:
        if comp:
            comp.stop()
        shutil.rmtree(folder, ignore_errors=True)


def wayland_no_runtime_dir(env):
    # WAYLAND_DISPLAY set but XDG_RUNTIME_DIR not: our one line, libwayland silent.
    folder = tempfile.mkdtemp(prefix="kelpin-e2e-")
    try:
        shutil.copy(env.sheet, os.path.join(folder, "Kelpin.ima"))
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER")}
        base["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
        for extra in ({"WAYLAND_DISPLAY": "wayland-0"}, {"SDL_VIDEODRIVER": "wayland", "WAYLAND_DISPLAY": "w-1"},
                      {"SDL_VIDEODRIVER": "offscreen"}, {"SDL_VIDEODRIVER": "dummy", "WAYLAND_DISPLAY": "w-1"}):
            r = subprocess.run([env.kelpin], cwd=folder, env=dict(base, **extra), capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=H.TIMEOUT)
            lines = r.stderr.splitlines()
            if r.returncode != 1 or r.stdout or len(lines) != 1 or \
                    not lines[0].startswith(b"kelpin: cannot start the 640x480 16-colour display: "):
                raise Failure("expected exit code 1 and only the one no-display line with %s; got %d, stdout %r, "
                              "stderr %r" % (extra, r.returncode, r.stdout, r.stderr))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


SCENARIOS = {"window_sharp": window_sharp, "window_remembered": window_remembered,
             "window_damaged_settings": window_damaged_settings,
             "window_settings_display_lost": window_settings_display_lost,
             "window_no_window_manager": window_no_window_manager,
             "window_sharp_narrow_pixels": window_sharp_narrow_pixels,
             "window_short_of_memory": window_short_of_memory, "wayland": wayland,
             "wayland_no_runtime_dir": wayland_no_runtime_dir}


def main():
    args = H.scenario_arguments(__doc__, SCENARIOS, ("Xvfb", "xdotool", "xwd", "evilwm"))
    if args is None:
        return 2
    env = Env(args)
    return H.run_scenarios(args.names or list(SCENARIOS), lambda name: SCENARIOS[name](env))


if __name__ == "__main__":
    sys.exit(main())
