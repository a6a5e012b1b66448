#!/usr/bin/python3
"""The web page played as a player plays it: what only a page has, by name.

  web_scenarios.py --web-root build-web --sheet build/Kelpin.ima --artifacts DIR NAME...

The scenarios both front ends share are in scenarios.py (--frontend web);
these are the page's own: its storage across a reload and a browser restart,
the download and load links, the end of the program and the offer to start
again, the right button, the canvas's size on the page and clicks through it,
and playing offline after one visit.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import harness as H  # noqa: E402
import player as P  # noqa: E402
import scenarios as E  # noqa: E402
import screen as S  # noqa: E402
from harness import Failure  # noqa: E402


def entry_shown(g, place, name, score):
    def shown(p):
        row = g.screen.read_place(p, place)
        return row == ("%2d. %s" % (place, name), "%8d" % score), "place %d as %r" % (place, row)
    return shown


def play_to_the_end(g):
    """A whole round of legal moves (a new deal when the player gets stuck); returns the score."""
    return E.play_to_the_end(g, g.wait_deal("the start screen"), replay_first=False, refusals=False)[1]


# --- scenario: the Top Ten kept by the browser ----------------------------------------------

def storage(env):
    """A fresh profile has no Top Ten to download; after a round with an entry, a reload at once,
    the download link and a browser restart all keep the entry, and our sheet is stored beside it."""
    profile = tempfile.mkdtemp(prefix="kelpin-web-profile-")
    try:
        with E.Game(env, "web_storage", profile=profile) as g:
            g.s.find_window()
            if g.s.file("Kelpin.hsc") is not None:
                raise Failure("expected no Kelpin.hsc in a fresh profile's storage; it holds %r"
                              % g.s.file("Kelpin.hsc"))
            since = len(g.s.tab.events)
            g.s.run_js("document.getElementById('download').click()")
            time.sleep(0.5)   # time for a download to begin, were one offered
            began = [e for e in g.s.tab.events[since:] if e["method"] == "Browser.downloadWillBegin"]
            said = g.s.run_js("document.getElementById('note').textContent")
            if began or not said:
                raise Failure("expected the download link to say that no Top Ten is saved yet; it gave %r and "
                              "said %r" % ([e["params"].get("suggestedFilename") for e in began], said))
            score = play_to_the_end(g)
            table, place = E.insert(g.table, E.NAME, score)
            if place > 10:
                g.s.fail("a round worth a place in the Top Ten", "a score of %d" % score)
            E.wait_entry_cursor(g, place)
            g.s.type(E.NAME)
            g.s.key("Return")
            g.s.wait_for("%r on place %d of the Top Ten" % (E.NAME, place), entry_shown(g, place, E.NAME, score))
            g.s.reload()   # at once: the save has returned before the table shows the entry
            g.table = table
            g.s.find_window()
            g.wait_deal("the start screen after a reload, with %r on place %d" % (E.NAME, place))
            want = E.hsc_bytes(table)
            name, data = g.s.download()
            if (name, data) != ("Kelpin.hsc", want):
                raise Failure("expected the download link to give Kelpin.hsc holding %r; it gave %r holding %r"
                              % (want, name, data))
            g.s.restart_browser()
            g.s.find_window()
            g.wait_deal("the start screen after a browser restart, with %r on place %d" % (E.NAME, place))
            if g.s.file("Kelpin.hsc") != want:
                raise Failure("expected the storage to hold %r after a restart; it holds %r" % (
                    want, g.s.file("Kelpin.hsc")))
            # The sheet is the page's own, read from the program: the storage holds the player's files.
            if g.s.file("Kelpin.ima") is not None:
                raise Failure("expected the storage to hold no Kelpin.ima (the page's sheet is built in); it "
                              "holds %d bytes of one" % len(g.s.file("Kelpin.ima")))
            g.s.key("Escape")
            g.s.expect_exit(0)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


# --- scenario: a desktop player's Top Ten loaded into the page ------------------------------

LOADED = [("Jürgen Öztürk", 2500), ("Frère Æbleskiv", 2400)] + S.DEFAULT_TABLE[:8]


def first_frames(g):
    """How many programs have drawn their first picture in this page (one more after each start)."""
    return g.s.run_js("performance.getEntriesByName('kelpin-first-frame').length")


def load(g, path):
    """Chooses path in the load link's file dialog; returns what the page says about it."""
    g.s.run_js("document.getElementById('note').textContent = ''")
    g.s.set_file("#load-file", path)
    deadline = time.monotonic() + H.TIMEOUT
    while True:
        said = g.s.run_js("document.getElementById('note').textContent")
        if said:
            return said
        if time.monotonic() > deadline:
            raise Failure("expected the page to say what it made of %s; it said nothing" % os.path.basename(path))
        time.sleep(0.05)   # polling for the page, not pacing the game


def wait_started_again(g, frames, what):
    deadline = time.monotonic() + H.TIMEOUT
    while not (first_frames(g) > frames and g.s.page_state()["state"] == "running"):
        if time.monotonic() > deadline:
            raise Failure("expected the game to start again %s; the page is %r" % (what, g.s.page_state()))
        time.sleep(0.05)   # polling for the page, not pacing the game


def load_file(env):
    """The load link takes a Kelpin.hsc written elsewhere (code page 437, CR LF); between rounds the game
    starts again at once and shows it, and the download link gives the same bytes back."""
    with E.Game(env, "web_load_file") as g:
        g.s.find_window()
        g.wait_deal("the start screen with the default Top Ten")
        data = E.hsc_bytes(LOADED)
        path = os.path.join(g.s.profile, "Kelpin.hsc")
        with open(path, "wb") as f:
            f.write(data)
        frames = first_frames(g)
        said = load(g, path)
        if g.s.file("Kelpin.hsc") != data:
            raise Failure("expected the loaded file in the storage; it holds %r; the page says %r" % (
                g.s.file("Kelpin.hsc"), said))
        wait_started_again(g, frames, "with the loaded Top Ten")
        g.table = list(LOADED)
        g.s.find_window()
        g.wait_deal("the loaded Top Ten on the start screen, at once")
        if g.s.download() != ("Kelpin.hsc", data):
            raise Failure("expected the download link to give the loaded file back unchanged")
        g.s.key("q")
        g.s.expect_exit(0)


FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scores", "top_ten_files")


def load_files(env):
    """Every file of tests/scores/top_ten_files loaded between rounds: a file the game's reader takes no
    record from (empty, a picture, random bytes, a first word that is no number) is refused with a line
    saying why and the stored table kept, the game going on; every other one is stored byte for byte."""
    stored = E.hsc_bytes(LOADED)
    with E.Game(env, "web_load_files", files={"Kelpin.hsc": stored}) as g:
        g.s.find_window()
        for name in sorted(os.listdir(FILES)):
            path = os.path.join(FILES, name)
            with open(path, "rb") as f:
                data = f.read()
            frames = first_frames(g)
            said = load(g, path)
            if name.startswith("refused-"):
                if g.s.file("Kelpin.hsc") != stored or "no Top Ten" not in said or name not in said:
                    raise Failure("expected %s refused with a line naming it and the stored table kept; the page "
                                  "said %r and the storage holds %r" % (name, said, g.s.file("Kelpin.hsc")))
                if first_frames(g) != frames or g.s.page_state()["state"] != "running":
                    raise Failure("expected the game to go on after %s was refused; the page is %r"
                                  % (name, g.s.page_state()))
            else:
                if g.s.file("Kelpin.hsc") != data:
                    raise Failure("expected %s stored as it is; the page said %r and the storage holds %r"
                                  % (name, said, g.s.file("Kelpin.hsc")))
                stored = data
                wait_started_again(g, frames, "after %s was loaded" % name)
        g.s.key("q")
        g.s.expect_exit(0)


LOW = [("Geladen %d" % k, 11 - k) for k in range(1, 11)]


def load_then_entry(env):
    """A Top Ten loaded while a round's name entry is open counts at once: the entry goes into the loaded
    table, which is saved and shown; nothing of the table read at the start comes back."""
    with E.Game(env, "web_load_then_entry") as g:
        g.s.find_window()
        score = play_to_the_end(g)
        table, place = E.insert(g.table, E.NAME, score)
        if place > 10:
            g.s.fail("a round worth a place in the Top Ten", "a score of %d" % score)
        E.wait_entry_cursor(g, place)
        path = os.path.join(g.s.profile, "Kelpin.hsc")
        with open(path, "wb") as f:
            f.write(E.hsc_bytes(LOW))
        frames = first_frames(g)
        said = load(g, path)
        if "next entry" not in said or g.s.file("Kelpin.hsc") != E.hsc_bytes(LOW):
            raise Failure("expected the loaded table stored, for the next entry; the page said %r and the storage "
                          "holds %r" % (said, g.s.file("Kelpin.hsc")))
        g.s.type(E.NAME)
        g.s.key("Return")
        saved, _ = E.insert(LOW, E.NAME, score)
        want = [("%2d. %s" % (k, n), "%8d" % s) for k, (n, s) in enumerate(saved, 1)]
        g.s.wait_for("the loaded Top Ten with %r in it" % E.NAME,
                     lambda p: ([g.screen.read_place(p, k) for k in range(1, 11)] == want,
                                "the Top Ten as %s" % [g.screen.read_place(p, k) for k in range(1, 11)]))
        deadline = time.monotonic() + H.TIMEOUT
        while g.s.file("Kelpin.hsc") != E.hsc_bytes(saved):
            if time.monotonic() > deadline:
                raise Failure("expected the storage to hold %r; it holds %r" % (E.hsc_bytes(saved),
                                                                             g.s.file("Kelpin.hsc")))
            time.sleep(0.05)   # polling for the save, not pacing the game
        if first_frames(g) != frames:
            raise Failure("expected the game not to start again during its round")
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: the end of the program and the offer to start again ------------------------------

def quit_restart(env):
    """Escape (the first input, no click before it), Q and the Quit button end the program; the page
    says so, and a click or a key starts a new game in the same page. No console errors."""
    with E.Game(env, "web_quit_restart") as g:
        g.s.find_window()
        deal = g.wait_deal("the start screen")
        for end, again in (("key Escape", "click"), ("key q", "key space"), ("button quit", "key Return")):
            if end.startswith("key"):
                g.s.key(end[4:])
            else:
                E.button(g, "quit")
            g.s.expect_exit(0)
            st = g.s.page_state()
            if st["state"] != "ended" or "ended" not in st["status"] or "again" not in st["status"]:
                raise Failure("expected the page to say the game ended and offer to start it again after %s; "
                              "it is %r saying %r" % (end, st["state"], st["status"]))
            if again == "click":
                g.s.click(320, 240)
            else:
                g.s.key(again[4:])
            g.s.find_window()
            deal = g.wait_deal("a new game after %s and a %s" % (end, again), unlike=deal)


# --- scenario: the right button -------------------------------------------------------------------

def right_click(env):
    """The right button places a chip like the left one, and never opens the browser's menu."""
    with E.Game(env, "web_right_click") as g:
        g.s.find_window()
        board, chip = g.wait_deal("the start screen")
        g.s.run_js("window.__menus = []; addEventListener('contextmenu', e => __menus.push(e.defaultPrevented))")
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        n = P.fits(board, chip, cell)
        g.s.click(*S.cell_centre(*cell), button=3)
        want = ("Chips: 137", "Punkte: %5d" % (30 + P.points(n)))
        g.s.wait_for("chip %d placed on cell %s by the right button" % (chip, cell),
                     lambda p: (g.screen.read_panel(p) == want and
                                g.screen.code_of.get(p.block(*S.cell_corner(*cell), 24, 24)) == chip,
                                "the panel %r" % (g.screen.read_panel(p),)))
        menus = g.s.run_js("__menus")
        if menus != [True]:
            raise Failure("expected one context menu event over the canvas, its default prevented; got %r" % menus)
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: the canvas's size on the page, and clicks through it ---------------------------------

# (CSS viewport, device pixels per CSS pixel, the whole multiple of 640 x 480 in device pixels that the
# canvas must show at, or None where no whole multiple fills the room well and the largest fit is due)
VIEWPORTS = [((1400, 1100), 1, 2), ((700, 600), 2, 2), ((2000, 1600), 1, 3), ((1200, 900), 1, None)]


def scaling(env):
    """The canvas keeps 640 x 480, shown as large as fits beside or under the page's lines: at a whole multiple of device pixels
    where that fills the room well, else at the largest fit; a chip lands on the cell whose first or
    last CSS pixel was clicked, whatever the scale."""
    with E.Game(env, "web_scaling") as g:
        g.s.find_window()
        board, chip = g.wait_deal("the start screen")
        chips, score = 138, 30
        for (w, h), dpr, whole in VIEWPORTS:
            g.s.tab.send("Emulation.setDeviceMetricsOverride", {"width": w, "height": h, "deviceScaleFactor": dpr,
                                                                "mobile": False})
            # The page lays out on its resize event: wait until it has had two frames after the change.
            g.s.run_js("new Promise(ok => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))")
            inner = g.s.run_js("[innerWidth, innerHeight]")
            if inner != [w, h]:
                raise Failure("expected a %dx%d viewport; the page has %s" % (w, h, inner))
            left, top, cw, ch = g.s.run_js("(r => [r.left, r.top, r.width, r.height])"
                                           "(document.getElementById('screen').getBoundingClientRect())")
            scale = cw * dpr / 640
            what = "a %dx%d viewport at %g device pixels per CSS pixel" % (w, h, dpr)
            if abs(ch * 4 - cw * 3) * dpr > 4 or left < 0 or top < 0 or left + cw > w or top + ch > h:
                raise Failure("expected the canvas 4:3 and inside %s; it is %gx%g at (%g, %g)"
                              % (what, cw, ch, left, top))
            if whole is not None and abs(scale - whole) > 1e-6:
                raise Failure("expected the canvas at %d times 640x480 device pixels in %s; it is at %.3f times"
                              % (whole, what, scale))
            if whole is None and (scale <= int(scale) + 1e-6 or (int(scale) + 1) * 480 / dpr <= h - top):
                raise Failure("expected the largest fit, no whole multiple, in %s; the canvas is at %.3f times"
                              % (what, scale))
            if g.s.run_js("(c => c.width + 'x' + c.height)(document.getElementById('screen'))") != "640x480":
                raise Failure("expected the canvas to keep 640x480 pixels in %s" % what)
            for corner in (0, 1):
                cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
                x, y = S.cell_corner(*cell)
                k = cw / 640
                exact = (left + x * k + 0.5, top + y * k + 0.5) if corner == 0 else \
                    (left + (x + 24) * k - 0.5, top + (y + 24) * k - 0.5)
                p, chips, score = g.place(board, chip, cell, chips, score, exact=exact)
                chip = g.screen.read_next(p)
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: offline after one visit ------------------------------------------------------------

# Every icon the manifest names, as the worker's cache holds it: [src, sizes, purpose, the cached
# picture's [width, height] ([] for an SVG) or null where the cache has none]; and the manifest's
# orientation.
_MANIFEST_ICONS_JS = """fetch('manifest.webmanifest').then(r => r.json()).then(m => Promise.all(m.icons.map(i =>
  caches.match(i.src).then(hit => !hit ? null : i.type.includes('svg') ? hit.text().then(t => t.includes('<svg') ? [] : null)
    : hit.blob().then(createImageBitmap).then(p => [p.width, p.height]))
    .then(size => [i.src, i.sizes, i.purpose || 'any', size]))).then(icons => ({icons, orientation: m.orientation})))"""


def offline(env):
    """After one visit the service worker holds the page: with the server gone, a reload loads
    and plays. Its cache holds every icon the manifest names, at the size named, among them
    192 and 512 pixels and a maskable one; the app installed turns either way."""
    with E.Game(env, "web_offline") as g:
        g.s.find_window()
        g.wait_deal("the start screen")
        if not g.s.run_js("navigator.serviceWorker.ready.then(r => !!r.active)", timeout=H.TIMEOUT):
            raise Failure("expected an active service worker after the first visit")
        g.s.server.stop()
        named = g.s.run_js(_MANIFEST_ICONS_JS, timeout=H.TIMEOUT)
        for src, sizes, purpose, size in named["icons"]:
            if size is None or (sizes == "any") != (size == []) or (size and sizes != "%dx%d" % tuple(size)):
                raise Failure("expected the worker's cache to hold the manifest's icon %s of %s; it holds %r"
                              % (src, sizes, size))
        have = {(sizes, purpose) for _, sizes, purpose, _ in named["icons"]}
        if not {("192x192", "any"), ("512x512", "any"), ("512x512", "maskable")} <= have:
            raise Failure("expected icons of 192 and 512 pixels and a maskable one in the manifest; it names %r"
                          % sorted(have))
        if named["orientation"] not in (None, "any", "natural"):
            raise Failure("expected the installed app free to turn; the manifest locks it %r" % named["orientation"])
        g.s.reload()
        g.s.find_window()
        board, chip = g.wait_deal("the start screen again with the server gone")
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        g.place(board, chip, cell, 138, 30)
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: a damaged sheet in the storage --------------------------------------------------

def damaged_sheet(env):
    """A sheet cut short in the storage (as an earlier build of the page stored its sheet there) is
    not read: the page plays with its own, at the first start and the next."""
    with open(env.sheet, "rb") as f:
        cut = f.read()[:5000]
    with E.Game(env, "web_damaged_sheet", files={"Kelpin.ima": cut}) as g:
        g.wait_deal("the start screen drawn with the page's own sheet over a damaged stored one")
        g.s.key("Escape")
        g.s.expect_exit(0)
        g.s.key("space")
        g.wait_deal("the start screen again with the page's own sheet")


# --- the page on every screen ------------------------------------------------------------

def page_geometry(s):
    """What a player sees of the page: the viewport, the canvas's box, the page's scroll width and
    the boxes of the page's controls that are shown."""
    return s.run_js("""(() => {
      const box = e => (r => [r.left, r.top, r.width, r.height])(e.getBoundingClientRect());
      const shown = [...document.querySelectorAll('#page button, #page a, #page p')]
        .filter(e => e.offsetParent !== null && e.getClientRects().length);
      return {inner: [innerWidth, innerHeight], scroll: [document.documentElement.scrollWidth,
              document.documentElement.scrollHeight], canvas: box(document.getElementById('screen')),
              controls: shown.map(e => [e.id || e.textContent.slice(0, 20), box(e)]),
              turn: (t => t.offsetParent !== null)(document.getElementById('turn'))};
    })()""")


def wait_frames(s):
    # The page lays out on its resize event: two frames after a change it has.
    s.run_js("new Promise(ok => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))")


# (CSS width, height, device pixels per CSS pixel, a phone held upright)
PHONES_AND_DESKTOPS = [(320, 480, 1, True), (375, 667, 2, True), (390, 844, 3, True), (412, 915, 2.625, True),
                       (844, 390, 3, False), (1366, 768, 1, False)]


def viewports(env):
    """In every viewport from 320 x 480 up, upright and sideways, phones (touch) and a desktop: the
    whole canvas inside the viewport, the full width upright, no horizontal scrolling, the page's
    controls inside it too, and the line that suggests turning the phone only upright."""
    for w, h, ratio, upright in PHONES_AND_DESKTOPS:
        phone = w < 1000
        with E.Game(env, "web_viewports_%dx%d" % (w, h), touch=phone, viewport=(w, h, ratio)) as g:
            g.s.find_window()
            g.wait_deal("the start screen in a %dx%d viewport" % (w, h))
            wait_frames(g.s)
            at = page_geometry(g.s)
            what = "a %dx%d viewport at %g device pixels per CSS pixel" % (w, h, ratio)
            left, top, cw, ch = at["canvas"]
            if at["inner"] != [w, h] or at["scroll"][0] > w:
                raise Failure("expected the page %d CSS pixels wide with no horizontal scrolling in %s; it has "
                              "innerWidth %d and scrolls %d wide" % (w, what, at["inner"][0], at["scroll"][0]))
            if left < -0.01 or top < -0.01 or left + cw > w + 0.01 or top + ch > h + 0.01:
                raise Failure("expected the whole canvas inside %s; it is %gx%g at (%g, %g)" % (what, cw, ch, left, top))
            if abs(ch * 4 - cw * 3) * ratio > 4:
                raise Failure("expected the canvas 4:3 in %s; it is %gx%g" % (what, cw, ch))
            if upright and cw * ratio < w * ratio - 4:
                raise Failure("expected the canvas to take the full width of %s; it is %g CSS pixels wide" % (what, cw))
            for name, (x, y, bw, bh) in at["controls"]:
                if x < -0.01 or y < -0.01 or x + bw > w + 0.01 or y + bh > h + 0.01:
                    raise Failure("expected the page's %r inside %s; it is at (%g, %g) %gx%g" % (name, what, x, y, bw, bh))
            if at["turn"] != upright:
                raise Failure("expected the line suggesting to turn the phone %s in %s" % (
                    "shown" if upright else "not shown", what))
            print("%s: canvas %.1f x %.1f CSS px, %.3f device px per game px, cell %.1f CSS px" % (
                what, cw, ch, cw * ratio / 640, cw * 24 / 640))
            # A tap (or click) on a cell's first and last CSS pixel lands in that cell.
            board, chip = g.wait_deal("the start screen")
            chips, score = 138, 30
            for corner in (0, 1):
                cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
                x, y = S.cell_corner(*cell)
                k = cw / 640
                exact = (left + x * k + 0.5 / ratio, top + y * k + 0.5 / ratio) if corner == 0 else \
                    (left + (x + 24) * k - 0.5 / ratio, top + (y + 24) * k - 0.5 / ratio)
                p, chips, score = g.place(board, chip, cell, chips, score, exact=exact)
                chip = g.screen.read_next(p)
            g.s.key("Escape")
            g.s.expect_exit(0)


def sharpness(g, what):
    """Checks screenshots of the board's top left and of the picture's bottom right corner (where a
    picture a device pixel too large or too small has drifted furthest) against the canvas's own
    pixels: every device pixel inside one game pixel in its exact colour, those across an edge a mix
    of the two sides; returns the count of mixed edge pixels."""
    ratio = g.s.viewport[2]
    left, top, cw, ch = g.s._canvas_rect()
    # device pixels per game pixel, across and down (the layout keeps CSS sizes in 64ths; the
    # picture's height is 3/4 of its width in whole device pixels)
    fx, fy = round(cw * ratio) / 640, round(ch * ratio) / 480
    if abs(left * ratio - round(left * ratio)) > 0.02 or abs(top * ratio - round(top * ratio)) > 0.02:
        raise Failure("expected the canvas on whole device pixels in %s; it is at (%g, %g) CSS px" % (what, left, top))
    picture = g.s.shot()
    rgb = lambda x, y: H.PALETTE[picture.at(x, y)]
    mixed = 0
    # game pixels: the board's frame, two cells and a chip; the Top Ten's last corner
    for gx, gy, gw, gh in ((20, 36, 64, 40), (576, 440, 64, 40)):
        # The clip on whole device pixels too, so that the screenshot itself resamples nothing.
        x0, y0, dw, dh = int(gx * fx), int(gy * fy), int(gw * fx), int(gh * fy)
        X, Y = round(left * ratio) + x0, round(top * ratio) + y0   # a quarter pixel in: the clip's origin is floored
        shot_w, shot_h, rows = g.s.screenshot(((X + 0.25) / ratio, (Y + 0.25) / ratio, dw / ratio, dh / ratio))
        for j in range(shot_h):
            for i in range(shot_w):
                a, b = (x0 + i) / fx, (x0 + i + 1) / fx
                c, d = (y0 + j) / fy, (y0 + j + 1) / fy
                xs = sorted({int(a), int(b - 1e-9)})
                ys = sorted({int(c), int(d - 1e-9)})
                got = tuple(rows[j][3 * i:3 * i + 3])
                sides = [rgb(x, y) for x in xs for y in ys]
                if len(sides) == 1:
                    if got != sides[0]:
                        raise Failure("expected device pixel (%d, %d) inside game pixel (%d, %d) in its exact colour "
                                      "%s in %s; it shows %s" % (x0 + i, y0 + j, xs[0], ys[0], sides[0], what, got))
                else:
                    for k in range(3):
                        lo, hi = min(v[k] for v in sides), max(v[k] for v in sides)
                        if not lo - 2 <= got[k] <= hi + 2:
                            raise Failure("expected device pixel (%d, %d) across game pixels %s x %s in %s to mix %s; "
                                          "it shows %s" % (x0 + i, y0 + j, xs, ys, what, sides, got))
                    if len(set(sides)) > 1 and got not in sides:
                        mixed += 1
    return mixed


def sharp(env):
    """Where the picture is no whole multiple of device pixels (1.41 and 1.875 device pixels per game
    pixel, and phones and tablets either way up at 2 and 3 device pixels per CSS pixel, whose
    centred picture falls between CSS pixels) it is shown sharp from the canvas's first device pixel:
    each game pixel's inside in its exact colour, only the device pixel on an edge mixed; a whole
    multiple stays crisp."""
    # (CSS viewport, ratio, a phone, device pixels per game pixel it gives); each case another size,
    # as a real change of screen is (a change of the ratio alone is told by the browser's media query)
    cases = [((902, 1000, 1), False, 902 / 640), ((400, 800, 3), False, 1.875), ((844, 390, 3), True, None),
             ((1300, 1100, 1), False, 2), ((390, 844, 3), True, None), ((932, 430, 2), True, None),
             ((430, 932, 3), True, None), ((667, 375, 2), True, None), ((820, 1180, 2), True, None),
             ((1024, 768, 2), True, None), ((932, 430, 3), True, None), ((667, 375, 3), True, None),
             ((1024, 768, 3), True, None), ((412, 915, 2.625), True, None)]
    with E.Game(env, "web_sharp") as g:
        g.s.find_window()
        g.wait_deal("the start screen")
        for (w, h, ratio), phone, want in cases:
            g.s.emulate(w, h, ratio, mobile=phone)
            wait_frames(g.s)
            what = "a %dx%d viewport at %g%s" % (w, h, ratio, " (a phone)" if phone else "")
            f = round(g.s._canvas_rect()[2] * ratio) / 640
            if want is not None and abs(f - want) > 0.01:
                raise Failure("expected %.3f device pixels per game pixel in %s; the canvas has %.3f" % (want, what, f))
            mixed = sharpness(g, what)
            if f == int(f) and mixed:
                raise Failure("expected a whole multiple to be crisp in %s; %d pixels are mixed" % (what, mixed))
            if f != int(f) and not mixed:
                raise Failure("expected mixed edge pixels at %.3f device pixels per game pixel in %s" % (f, what))
        # A chip placed afterwards shows sharp as well (the changed part is drawn again).
        board, chip = g.start_state(g.s.shot())
        cell = (1, 1) if P.fits(board, chip, (1, 1)) is not None else None
        g.s.emulate(902, 1000, 1, mobile=False)
        wait_frames(g.s)
        if cell is None:
            cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        g.place(board, chip, cell, 138, 30)
        sharpness(g, "a 902x1000 viewport after a placement")
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- the name entry by touch, and leaving during it ---------------------------------------------

LOW_TABLE = [("Nobody %d" % i, 10 - i) for i in range(10)]   # any round beats place 1


def name_cursor_at(g, place):
    x, y = E.entry_cursor_at(place)
    return x, y, lambda p: g.screen.letters.read(p, x, y, 1, H.WHITE) == "_"


def box(s, selector):
    return s.run_js("(e => e && e.offsetParent !== null ? (r => [r.left, r.top, r.width, r.height])"
                    "(e.getBoundingClientRect()) : null)(document.querySelector(%r))" % selector)


def wait_js(s, what, expression, timeout=H.TIMEOUT):
    s.wait_js(what, expression, timeout=timeout)


def entry_by_touch(g, what):
    """Plays a round by taps to its name entry: the page shows "Type your name" over the picture,
    inside the viewport. Returns (score, place, table after the entry)."""
    score = play_to_the_end(g)
    table, place = E.insert(g.table, E.NAME, score)
    x, y, cursor = name_cursor_at(g, place)
    g.s.wait_for("the name entry on place %d" % place, cursor)
    wait_js(g.s, "the page to show its \"Type your name\" control %s" % what,
            "(e => e.offsetParent !== null && e.textContent === 'Type your name')(document.getElementById('type-name'))")
    w, h = g.s.viewport[:2]
    bx, by, bw, bh = box(g.s, "#type-name")
    if bx < 0 or by < 0 or bx + bw > w or by + bh > h or bw < 44 or bh < 44:
        raise Failure("expected a control of at least 44 x 44 CSS px inside the %dx%d viewport %s; it is %gx%g at "
                      "(%g, %g)" % (w, h, what, bw, bh, bx, by))
    return score, place, table


def insert_text(g, text):
    for ch in text:
        g.s._input("Input.insertText", {"text": ch})
        time.sleep(0.06)   # one key per poll of the entry, as a player types


def touch_entry_full_screen(env):
    """Sideways, in full screen (reached by a tap): a round played by taps, then "Type your name" shows
    in full screen, a tap on it opens the on-screen keyboard (the field has the focus), the name typed
    on it is entered and saved, and when the entry ends the field lets go (the keyboard goes away)."""
    with E.Game(env, "web_touch_entry_full_screen", touch=True, viewport=(844, 390, 3),
                files={"Kelpin.hsc": E.hsc_bytes(LOW_TABLE)}) as g:
        g.table = list(LOW_TABLE)
        g.s.find_window()
        bx, by, bw, bh = box(g.s, "#fullscreen")
        g.s.touches([(bx + bw / 2, by + bh / 2)], [])
        wait_js(g.s, "full screen after a tap on \"Full screen\"", "!!document.fullscreenElement")
        score, place, table = entry_by_touch(g, "in full screen")
        bx, by, bw, bh = box(g.s, "#type-name")
        g.s.touches([(bx + bw / 2, by + bh / 2)], [])
        wait_js(g.s, "the text field focused by a tap on \"Type your name\"",
                "document.activeElement === document.getElementById('keyboard-input')")
        insert_text(g, "Ann")
        g.s.key("Return")
        g.table = table = E.insert(LOW_TABLE, "Ann", score)[0]
        g.s.wait_for("'Ann' on place %d of the Top Ten" % place, entry_shown(g, place, "Ann", score))
        wait_js(g.s, "the field to let go of the focus after the entry", "document.activeElement !== "
                "document.getElementById('keyboard-input') && !document.body.classList.contains('typing')")
        if g.s.file("Kelpin.hsc") != E.hsc_bytes(table):
            raise Failure("expected the entry saved; the storage holds %r" % g.s.file("Kelpin.hsc"))
        # A q typed now is the game's again (it quits), not the name's.
        g.s.key("q")
        g.s.expect_exit(0)


def touch_entry_leaving(env):
    """Upright: a round by taps, a tap on the name's row opens the keyboard, two letters typed on it;
    leaving now asks first (beforeunload), and when the page goes out of sight the name typed so far
    is saved with the score and the game ends as after a close."""
    with E.Game(env, "web_touch_entry_leaving", touch=True, viewport=(375, 667, 2),
                files={"Kelpin.hsc": E.hsc_bytes(LOW_TABLE)}) as g:
        g.table = list(LOW_TABLE)
        g.s.find_window()
        score, place, _ = entry_by_touch(g, "upright")
        x, y, _ = name_cursor_at(g, place)
        g.s.tap(x + 4, y + 3)
        wait_js(g.s, "the text field focused by a tap on the name", "document.activeElement === "
                "document.getElementById('keyboard-input')")
        insert_text(g, "Jo")
        g.s.wait_for("'Jo' typed on place %d" % place,
                     lambda p: g.screen.letters.read(p, x, y, 3, H.WHITE) == "Jo_")
        since = len(g.s.tab.events)
        g.s.tab.send("Page.reload", {})
        dialog = g.s.tab.wait_event("Page.javascriptDialogOpening", since=since)
        if dialog.get("type") != "beforeunload":
            raise Failure("expected a beforeunload question on leaving during the entry; got %r" % dialog)
        g.s.tab.send("Page.handleJavaScriptDialog", {"accept": False})
        time.sleep(0.2)
        if g.s.page_state()["state"] != "running":
            raise Failure("expected the page to stay after the player chose to stay")
        other = g.s.browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        g.s.browser.send("Target.activateTarget", {"targetId": other})
        want = E.hsc_bytes(E.insert(LOW_TABLE, "Jo", score)[0])
        deadline = time.monotonic() + H.TIMEOUT
        while g.s.file("Kelpin.hsc") != want:
            if time.monotonic() > deadline:
                raise Failure("expected 'Jo' saved with %d points once the page went out of sight; the storage "
                              "holds %r" % (score, g.s.file("Kelpin.hsc")))
            time.sleep(0.1)   # the hidden page's timers run slowly
        g.s.browser.send("Target.closeTarget", {"targetId": other})
        g.s.expect_exit(0)


# --- touch that hits the cell -------------------------------------------------------------------

def gestures(env):
    """On an upright phone: a finger on the board shows the loupe with the cell it will choose; a slide
    to the neighbouring cell corrects the aim (the chip lands there); a pinch, a long drag over the
    board and a second finger off the board place nothing."""
    with E.Game(env, "web_gestures", touch=True, viewport=(375, 667, 2)) as g:
        g.s.find_window()
        board, chip = g.wait_deal("the start screen")
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        c, r = cell
        aim = (c + 1, r) if c < 18 else (c - 1, r)
        start = g.s.css_point(*S.cell_centre(*aim))
        g.s.touches([start])
        loupe = box(g.s, "#loupe")
        if not loupe or loupe[2] < 100:
            raise Failure("expected the loupe shown while a finger is on the board; it is %r" % (loupe,))
        if loupe[1] + loupe[3] > start[1]:
            raise Failure("expected the loupe above the finger; it is at %r, the finger at %r" % (loupe, start))
        end = g.s.css_point(*S.cell_centre(*cell))
        g.s.touches([((start[0] + end[0]) / 2, start[1])], [end], [])
        n = P.fits(board, chip, cell)
        want = ("Chips: 137", "Punkte: %5d" % (30 + P.points(n)))
        p = g.s.wait_for("chip %d on cell %s after a slide from %s" % (chip, cell, aim),
                         lambda p: (g.screen.read_panel(p) == want and
                                    g.screen.code_of.get(p.block(*S.cell_corner(*cell), 24, 24)) == chip,
                                    "the panel %r" % (g.screen.read_panel(p),)))
        if box(g.s, "#loupe"):
            raise Failure("expected the loupe gone after the finger lifted")
        board[cell] = chip
        chip = g.screen.read_next(p)
        # Now gestures that are no click, over cells the chip in hand would take.
        free = [q for q in P.CELLS if not board.get(q) and P.fits(board, chip, q) is not None]
        a, b = g.s.css_point(*S.cell_centre(*free[0])), g.s.css_point(*S.cell_centre(*free[-1]))
        mid = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
        g.s.touches([mid], [mid, (mid[0] + 5, mid[1] + 5)], [(mid[0] - 30, mid[1] - 20), (mid[0] + 35, mid[1] + 25)], [])
        g.s.touches([a], [((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)], [b], [])
        # A finger resting on a cell and a second one on the page's lines, off the board: both lifted
        # (the second first, then the first; and both at once), nothing is placed.
        title = box(g.s, "h1")
        off = (title[0] + title[2] / 2, title[1] + title[3] / 2)
        g.s.touches([a], [a, off], [a], [])
        g.s.touches([a], [a, off], [])
        time.sleep(0.3)   # six of the game's polls: time to place something, were anything released
        if g.screen.read_panel(g.s.shot()) != want:
            raise Failure("expected a pinch, a drag over the board and a second finger off the board to place "
                          "nothing; the panel shows %r" % (g.screen.read_panel(g.s.last),))
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- the keyboard reaches the page --------------------------------------------------------------

def keyboard_focus(env):
    """F12 takes the focus to the page's controls and Tab walks them, while the game's keys do nothing;
    Escape gives the keyboard back to the game."""
    with E.Game(env, "web_keyboard_focus") as g:
        g.s.find_window()
        deal = g.wait_deal("the start screen")
        g.s.key("F12")
        walked = [g.s.run_js("document.activeElement.id")]
        controls = ["fullscreen", "copy-deal", "daily", "download", "load"]
        for _ in range(len(controls) - 1):
            g.s.key("Tab")
            walked.append(g.s.run_js("document.activeElement.id"))
        if walked != controls:
            raise Failure("expected F12 and Tab to walk the page's controls %r; the focus went %r" % (controls, walked))
        g.s.key("q", "n")
        time.sleep(0.3)
        if g.s.page_state()["state"] != "running" or g.start_state(g.s.shot()) != deal:
            raise Failure("expected q and n to leave the game alone while a control of the page has the focus")
        g.s.key("Escape")
        if g.s.run_js("document.activeElement.id") != "screen":
            raise Failure("expected Escape to give the keyboard back to the game")
        g.s.key("n")
        g.wait_deal("a new deal after N, the game having the keyboard again", unlike=deal)
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- storage trouble ---------------------------------------------------------------------------

def note(s):
    return s.run_js("document.getElementById('note').textContent")


def quota(env):
    """With the origin's quota below the size of a Top Ten the browser refuses the save: Enter still
    ends the entry, the entry stands in the Top Ten for this visit (also after Quit and a start in
    the same page), the page says it could not be stored, and the game goes on; a reload shows it was
    not stored. (At 2000 bytes the browser refuses the first of a save's two writes, the new file's,
    but now and then takes the second, the folder's after the rename, which drops the temporary
    file: the save is then stored after all, and the page says so.)"""
    with E.Game(env, "web_quota", start=False) as g:
        g.s.tab.send("Storage.overrideQuotaForOrigin", {"origin": g.s.server.origin, "quotaSize": 200})
        g.s.open()
        g.s.find_window()
        score = play_to_the_end(g)
        table, place = E.insert(g.table, E.NAME, score)
        if place > 10:
            g.s.fail("a round worth a place in the Top Ten", "a score of %d" % score)
        g.s.wait_for("the name entry on place %d" % place, name_cursor_at(g, place)[2])
        g.s.type(E.NAME)
        g.s.key("Return")
        g.s.wait_for("%r on place %d after a refused save" % (E.NAME, place), entry_shown(g, place, E.NAME, score))
        wait_js(g.s, "the page to say the Top Ten could not be stored", "/refused to store the Top Ten.*this visit/"
                ".test(document.getElementById('note').textContent)")
        g.table = table
        deal = g.start_state(g.s.shot())
        g.s.key("n")
        g.wait_deal("a new deal after the refused save", unlike=deal)
        g.s.key("q")
        g.s.expect_exit(0)
        g.s.key("space")
        g.s.find_window()
        g.wait_deal("the entry kept for this visit after a start in the same page")
        g.s.reload()
        g.s.find_window()
        g.table = list(S.DEFAULT_TABLE)
        g.wait_deal("the default Top Ten after a reload: the entry was never stored")
        g.s.key("Escape")
        g.s.expect_exit(0)


NO_INDEXEDDB = "Object.defineProperty(window, 'indexedDB', {get: () => undefined, configurable: true});"


def no_indexeddb(env):
    """Where the browser has no IndexedDB the game starts and plays, and the page says the Top Ten
    lasts only for this visit."""
    with E.Game(env, "web_no_indexeddb", before_page=NO_INDEXEDDB) as g:
        g.s.find_window()
        board, chip = g.wait_deal("the start screen without IndexedDB")
        if "only for this visit" not in note(g.s):
            raise Failure("expected the page to say the Top Ten lasts only for this visit; it says %r" % note(g.s))
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        g.place(board, chip, cell, 138, 30)
        g.s.key("Escape")
        g.s.expect_exit(0)


def blocked_storage(env):
    """Where another tab holds the page's database open at an older version, so that opening it is
    blocked, the game starts and plays all the same, and the page says the Top Ten lasts only for
    this visit."""
    with E.Game(env, "web_blocked_storage", start=False) as g:
        other = g.s.browser.new_tab()
        other.send("Page.enable")
        other.send("Emulation.setScriptExecutionDisabled", {"value": True})
        other.navigate(g.s.url)
        other.send("Emulation.setScriptExecutionDisabled", {"value": False})
        if other.evaluate("new Promise(ok => { const r = indexedDB.open('/kelpin', 1); window.__held = r; "
                          "r.onsuccess = () => ok(true); r.onerror = () => ok(false); })") is not True:
            raise Failure("expected the other tab to open the database at version 1")
        g.s.open()
        g.s.find_window()
        board, chip = g.wait_deal("the start screen with the storage blocked")
        if "only for this visit" not in note(g.s):
            raise Failure("expected the page to say the Top Ten lasts only for this visit; it says %r" % note(g.s))
        other.close()   # the database free again: the page's late open must not disturb the game
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        g.place(board, chip, cell, 138, 30)
        g.s.key("Escape")
        g.s.expect_exit(0)


# The page's database answers two seconds late (every open's success waits), and says when it has.
LATE_STORAGE = """(() => {
  window.__storageLate = true;
  const set = Object.getOwnPropertyDescriptor(IDBRequest.prototype, 'onsuccess').set;
  Object.defineProperty(IDBOpenDBRequest.prototype, 'onsuccess', {configurable: true, set(handler) {
    set.call(this, e => setTimeout(() => { window.__storageLate = false; handler.call(this, e); }, 2000));
  }});
})();"""


def late_storage(env):
    """Where the browser's storage answers late, the first deal is on the screen before it has (the
    program waits for its folder only to read the Top Ten), and the stored Top Ten follows; the
    Top Ten downloaded meanwhile is the stored one."""
    stored, _ = E.insert(list(S.DEFAULT_TABLE), E.NAME, 2222)
    with E.Game(env, "web_late_storage", files={"Kelpin.hsc": E.hsc_bytes(stored)}, before_page=LATE_STORAGE) as g:
        def dealt_first(p):
            if g.start_state(p) is None:
                return False, "no fresh deal yet"
            return g.s.run_js("window.__storageLate") is True, "the storage answered before the deal showed"
        g.s.wait_for("the first deal before the storage has answered", dealt_first)
        got = g.s.download()
        if got != ("Kelpin.hsc", E.hsc_bytes(stored)):
            raise Failure("expected the download asked for before the storage answered to give the stored "
                          "Kelpin.hsc; it gave %r" % (got,))
        g.table = stored
        board, chip = g.wait_deal("the start screen with the stored Top Ten once the storage answered")
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        g.place(board, chip, cell, 138, 30)
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- updates arrive ------------------------------------------------------------------------------

def update(env):
    """A new build deployed behind a host whose answers may be cached for ten minutes
    (max-age=600): the page that runs when it arrives offers to load it, and the second load shows it."""
    import web_session
    folder = tempfile.mkdtemp(prefix="kelpin-web-update-")
    page = os.path.join(folder, "page")
    shutil.copytree(env.web_root, page)
    s = None
    try:
        s = web_session.WebSession(page, env.artifacts, "web_update", cache_control="max-age=600")
        s.find_window()
        if not s.run_js("navigator.serviceWorker.ready.then(r => !!r.active)", timeout=H.TIMEOUT):
            raise Failure("expected an active service worker after the first visit")
        # The new build: another page, another worker (its cache named anew).
        with open(os.path.join(page, "index.html"), "r+", encoding="utf-8") as f:
            html = f.read().replace("<head>", '<head>\n<meta name="kelpin-build" content="new">', 1)
            f.seek(0)
            f.write(html)
            f.truncate()
        with open(os.path.join(page, "sw.js"), "r+", encoding="utf-8") as f:
            worker = f.read().replace("kelpin-", "kelpin-new", 1)
            f.seek(0)
            f.write(worker)
            f.truncate()
        newer = "!!document.querySelector('meta[name=kelpin-build]')"
        for load in (1, 2):
            s.reload()
            s.find_window()
            if load == 1:
                wait_js(s, "the page running when the new build arrives to offer it",
                        "!document.getElementById('update').hidden")
        if not s.run_js(newer):
            raise Failure("expected the new build on the second load after it was deployed")
        if not s.run_js("document.getElementById('update').hidden"):
            raise Failure("expected no offer of a new version on the new build itself")
        s.key("Escape")
        s.expect_exit(0)
    finally:
        if s:
            s.close()
        shutil.rmtree(folder, ignore_errors=True)


SCENARIOS = {"web_storage": storage, "web_load_file": load_file, "web_load_files": load_files,
             "web_load_then_entry": load_then_entry, "web_quit_restart": quit_restart,
             "web_right_click": right_click, "web_damaged_sheet": damaged_sheet, "web_offline": offline,
             "web_scaling": scaling, "web_viewports": viewports, "web_sharp": sharp,
             "web_touch_entry_full_screen": touch_entry_full_screen, "web_touch_entry_leaving": touch_entry_leaving,
             "web_gestures": gestures, "web_keyboard_focus": keyboard_focus, "web_quota": quota,
             "web_no_indexeddb": no_indexeddb, "web_blocked_storage": blocked_storage, "web_late_storage": late_storage,
             "web_update": update}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web-root", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("names", nargs="*", help="scenarios to run (all when none): %s" % ", ".join(SCENARIOS))
    args = parser.parse_args()
    if not cdp.find_chromium():
        print("web e2e: chromium is missing; scripts/install-deps installs it", file=sys.stderr)
        return 2
    env = E.Env(argparse.Namespace(kelpin=None, frontend="web", web_root=args.web_root, sheet=args.sheet,
                                   artifacts=args.artifacts))
    return H.run_scenarios(args.names or list(SCENARIOS), lambda name: SCENARIOS[name](env))


if __name__ == "__main__":
    sys.exit(main())
