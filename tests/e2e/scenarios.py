#!/usr/bin/python3
"""The real game played as a player plays it: scenarios by name.

  scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

Each scenario starts the game in a fresh folder on its own X server, clicks
and types through xdotool, and checks the window's picture and the files.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import player as P  # noqa: E402
import screen as S  # noqa: E402
import cursor as C  # noqa: E402
from harness import Failure  # noqa: E402


def new_session(env, name, **kw):
    """A session of the front end under test: the desktop program, or the page in a browser (env.web_root)."""
    if getattr(env, "web_root", None):
        import web_session
        return web_session.WebSession(env.web_root, env.artifacts, name, **kw)
    return H.Session(env.kelpin, env.sheet, env.artifacts, name, **kw)


class Game:
    """A session plus what the player knows: the board, the chip in hand, the counters."""

    def __init__(self, env, name, drive=None, **kw):
        self.env = env
        self.screen = env.screen
        self.s = new_session(env, name, **kw)
        # drive(session, screen): a player without a mouse (cursor.py) in the session's place.
        if drive:
            try:
                self.s = drive(self.s, self.screen)
            except BaseException:
                self.s.close()
                raise
        self.table = list(S.DEFAULT_TABLE)
        self.title = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.s.close()

    def expected(self, board, next_chip, chips_left, score, table=None):
        return self.screen.expected(self.title, board, next_chip, chips_left, score, table or self.table)

    def start_state(self, picture):
        """(board, next chip) if the picture shows a fresh deal, else None."""
        board, odd = self.screen.read_board(picture)
        if odd or set(board) != set(P.START_CELLS):
            return None
        if self.screen.read_panel(picture) != ("Chips: 138", "Punkte:    30"):
            return None
        nxt = self.screen.read_next(picture)
        return (board, nxt) if nxt and nxt != 37 else None

    def wait_deal(self, what, unlike=None, like=None):
        """Waits for a whole fresh deal on the screen and checks it pixel for pixel."""
        def dealt(p):
            st = self.start_state(p)
            if st is None:
                return False, "no fresh deal (panel %r, %d cells occupied)" % (
                    self.screen.read_panel(p), len(self.screen.read_board(p)[0]))
            if self.title is None:
                self.title = self.screen.read_title(p)
            if like is not None and st != like:
                return False, "a deal of %s instead of %s" % (st, like)
            if unlike is not None and st == unlike:
                return False, "the previous deal %s still" % (st,)
            diff = self.screen.differences(p, self.expected(st[0], st[1], 138, 30))
            return (diff is None), "a deal whose picture is off: %s" % diff
        p = self.s.wait_for(what, dealt)
        return self.start_state(p)

    def place(self, board, chip, cell, chips_left, score, exact=None, last=False):
        """Clicks cell and waits for chip to stand there with the counters moved on; returns the picture.

        After the last chip the shower may cover the cell at once, so then only the panel tells.
        """
        n = P.fits(board, chip, cell)
        assert n is not None, "the player only plays legal moves"
        self.s.click(*S.cell_centre(*cell), exact=exact)
        want = ("Chips: %3d" % (chips_left - 1), "Punkte: %5d" % (score + P.points(n)))

        def placed(p):
            got = self.screen.code_of.get(p.block(*S.cell_corner(*cell), 24, 24))
            panel = self.screen.read_panel(p)
            return (panel == want and (last or got == chip)), "cell %s showing %s and the panel %r" % (
                cell, got, panel)
        p = self.s.wait_for("chip %d placed on cell %s for %d points, and the panel %r" % (chip, cell, P.points(n), want),
                            placed)
        board[cell] = chip
        return p, chips_left - 1, score + P.points(n)

    def check_board(self, picture, board, next_chip=None):
        got, odd = self.screen.read_board(picture)
        if odd or got != board:
            extra = {k: v for k, v in got.items() if board.get(k) != v}
            missing = {k: v for k, v in board.items() if got.get(k) != v}
            self.s.fail("the board %s" % board, "cells %s not chips or empty, %s where the player saw %s" % (
                odd, extra, missing))
        if next_chip is not None and self.screen.read_next(picture) != next_chip:
            self.s.fail("chip %d in the next-chip box" % next_chip, "chip %s" % self.screen.read_next(picture))


# --- scenario: the screen at start ---------------------------------------------------

def static_screen(env):
    with Game(env, "static_screen") as g:
        g.s.find_window()
        if g.s.window_size() != (640, 480):
            g.s.fail("a 640x480 window on a 1024x768 desktop", "a window of %dx%d" % g.s.window_size())
        board, nxt = g.wait_deal("the start screen: six start chips, the next chip, 138 chips, 30 points, "
                                 "the default Top Ten")
        title = g.title
        for part in ("K e l p i n", "V.1.00", "06/94"):
            if part not in title or len(title) != 64:
                g.s.fail("a 64-character title holding %r" % part, "the title %r" % title)
        for cell, code in board.items():
            if not 1 <= code <= 36:
                g.s.fail("a chip on start cell %s" % (cell,), "picture %d" % code)
        p = g.s.last
        for x, y, colour in ((0, 16, H.BLACK), (639, 16, H.BLACK), (0, 15, H.DARK_BLUE), (0, 17, H.GREY),
                             (31, 47, H.BLUE), (30, 46, H.BLACK), (465, 289, H.BLUE), (464, 288, H.BLACK),
                             (503, 215, H.BLUE), (575, 235, H.BLUE), (574, 234, H.BLACK), (504, 216, H.DARK_BLUE),
                             (56, 48, H.DARK_BLUE), (57, 49, H.GREY), (79, 71, H.GREY), (32, 328, H.GREY), (33, 320, H.DARK_BLUE)):
            if p.at(x, y) != colour:
                g.s.fail("colour %d at (%d, %d)" % (colour, x, y), "colour %d there" % p.at(x, y))
        g.s.save("start-screen.png")
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenario: a whole round -----------------------------------------------------------

STRATEGIES = [(20, 0.3), (10, 0.2), (5, 0.3), (30, 0.2), (10, 0.3), (3, 0.2)]
NAME = "Jürgen K."          # ü arrives through the host's text input, code page 437 byte 0x81
SECOND_NAME = "Zweiter"


def hsc_bytes(table):
    return b"".join(b"%10d\r\n" % points + name.encode("cp437") + b"\r\n" for name, points in table)


def insert(table, name, points):
    place = next(i for i, (_, s) in enumerate(table) if s < points) + 1 if points > table[-1][1] else 11
    if place <= 10:
        table = table[:place - 1] + [(name, points)] + table[place - 1:-1]
    return table, place


def entry_cursor_at(place):
    """Where the name entry's cursor stands on a place of the Top Ten, in screen pixels."""
    return (80, 328 + 12 * place) if place <= 5 else (360, 328 + 12 * (place - 5))


def wait_entry_cursor(g, place):
    """Waits for the name entry's cursor on the place."""
    x, y = entry_cursor_at(place)
    g.s.wait_for("the name entry's cursor on place %d" % place,
                 lambda p: (g.screen.letters.read(p, x, y, 1, H.WHITE) == "_", "no cursor"))


ALPHABET = "23456789ABCDEFGHJKMNPQRTVWXYZ"


def deck_of(code):
    """The deck a deal code names, by the documented rules: the code's time of day, the shuffle's seed
    and generator, ten passes over the sorted deck; deck[1..144], deck[0] unused."""
    digits = [ALPHABET.index(c) for c in code.replace("-", "")[:5]]
    t = 0
    for d in digits:
        t = t * 29 + d
    h, m, s, cs = t // 360000, t // 6000 % 60, t // 100 % 60, t % 100
    seed = (h * 256 + m + 65536 * (s * 256 + cs)) & 0xFFFFFFFF
    deck = [0] + [i % 36 + 1 for i in range(1, 145)]
    for _ in range(10):
        for k in range(1, 145):
            seed = (seed * 134775813 + 1) & 0xFFFFFFFF
            j = (seed >> 16) % 144 + 1
            deck[k], deck[j] = deck[j], deck[k]
    return deck


def deal_of(code):
    """The start of the deal a code names: (board, chip in hand)."""
    deck = deck_of(code)
    return {cell: deck[i + 1] for i, cell in enumerate(P.START_CELLS)}, deck[7]


def finishing_strategy(code):
    """A strategy of the player's that lays the whole deck of this deal (from the rules' model of the
    deal, played out here without the program), for a test that must finish one given deal; None when
    none of those tried does."""
    deck = deck_of(code)
    tried = STRATEGIES + [(a, p) for a in (2, 4, 8, 15, 25, 40) for p in (0.1, 0.25, 0.4, 0.6)]
    for strategy in tried:
        board = {cell: deck[i + 1] for i, cell in enumerate(P.START_CELLS)}
        seen = list(board.values()) + [deck[7]]
        chip, finished = deck[7], True
        for i in range(138):
            cell = P.choose(board, chip, P.chips_to_come(seen), *strategy)
            if cell is None:
                finished = False
                break
            board[cell] = chip
            if i < 137:
                chip = deck[8 + i]
                seen.append(chip)
        if finished:
            return strategy
    return None


def play_round(g, deal, moves=None, refusals=True, snapshot=None, strategy=None):
    """Plays the deal to its end (or replays moves, or plays by the given strategy); returns (moves,
    score), or None when stuck."""
    board, chip = dict(deal[0]), deal[1]
    seen = list(board.values()) + [chip]
    chips_left, score, played = 138, 30, []
    strategy = strategy or STRATEGIES[g.attempt % len(STRATEGIES)]
    for i in range(138):
        if moves is not None:
            cell = moves[i]
        else:
            cell = P.choose(board, chip, P.chips_to_come(seen), *strategy)
            if cell is None:
                return None
        if refusals and i % 3 == 1:
            refuse(g, board, chip)
        p, chips_left, score = g.place(board, chip, cell, chips_left, score, last=(i == 137))
        played.append(cell)
        nxt = g.screen.read_next(p)
        if i < 137:
            if nxt is None or nxt == 37:
                g.s.fail("a chip in the next-chip box with %d chips left" % chips_left, "picture %s" % nxt)
            chip = nxt
            seen.append(chip)
        if i % 23 == 0:
            diff = g.screen.differences(p, g.expected(board, chip if i < 137 else 37, chips_left, score))
            if diff:
                g.s.fail("the screen after %d placements as the player pictures it" % (i + 1), diff)
        if snapshot and i == 70:
            g.s.save(snapshot, p)
    g.final_board = board
    return played, score


def refuse(g, board, chip):
    """A click that the rule must refuse: an occupied cell or an empty one the chip does not fit."""
    bad = [c for c in P.CELLS if not board.get(c) and P.fits(board, chip, c) is None
           and any(board.get(q) for q in P.NEIGHBOURS[c])]
    # First the cells where each neighbour alone would do but together they
    # fail: both attributes must be shared, and with four neighbours two each.
    alone_ok = [c for c in bad if all(P.fits({q: board[q]}, chip, c) is not None
                                      for q in P.NEIGHBOURS[c] if board.get(q))]
    pick = alone_ok or bad
    cell = pick[len(board) % len(pick)] if pick else sorted(board)[len(board) % len(board)]
    before = g.s.shot()
    g.s.click(*S.cell_centre(*cell))
    after = g.s.shot()
    if after.pixels != before.pixels:
        g.s.fail("a refused click on cell %s (chip %d in hand) to change nothing" % (cell, chip),
                 "a changed picture: " + str(g.screen.differences(after, before.pixels)))


def play_to_the_end(g, deal, replay_first=True, **play):
    """Plays deals from `deal` until one is finished and returns play_round's result. When the chip in
    hand fits nowhere: the same deck again (Alt, played another way) and a new deal (N) in turn, or N
    alone where replay_first is false."""
    g.attempt = 0
    while True:
        result = play_round(g, deal, **play)
        if result:
            return result
        g.attempt += 1
        if g.attempt >= 8:
            g.s.fail("a round played to its end within 8 deals", "no legal cell for the chip in hand")
        if replay_first and g.attempt % 2:
            button(g, "replay")
            deal = g.wait_deal("the same deal again after Alt", like=deal)
        else:
            g.s.key("n")
            deal = g.wait_deal("a new deal after N", unlike=deal)


def round_to_the_end(env, name="round", after=None, **game):
    with Game(env, name, **game) as g:
        g.s.find_window()
        deal = g.wait_deal("the start screen")
        moves, score = play_to_the_end(g, deal, snapshot="round-in-progress.png")
        final_board = g.final_board

        table, place = insert(g.table, NAME, score)
        if place > 10:
            g.s.fail("a round worth a place in the Top Ten", "a score of %d" % score)
        entry_row = ("%2d. " % place, "%8d" % score)
        x, y = entry_cursor_at(place)

        def name_entry(p):
            cursor = g.screen.letters.read(p, x, y, 1, H.WHITE)
            row = g.screen.read_place(p, place)
            return (cursor == "_" and row == (entry_row[0].rstrip(), entry_row[1])), \
                "cursor %r and place %d as %r" % (cursor, place, row)
        p = g.s.wait_for("the shower, then the name entry's cursor on place %d" % place, name_entry)
        on_board = lambda px, py: 32 <= px <= 463 and 48 <= py <= 287  # noqa: E731
        in_table = lambda px, py: 32 <= px <= 575 and 328 <= py <= 407  # noqa: E731
        diff = g.screen.differences(p, g.expected(final_board, 37, 0, score),
                                    ignore=lambda px, py: on_board(px, py) or in_table(px, py))
        if diff:
            g.s.fail("the shower to leave everything but the board as it was", diff)
        shower = g.screen.read_board(p)
        if not shower[1] or H.UNKNOWN in p.block(32, 48, 432, 240):
            g.s.fail("chip pictures showered over the board, off the cell grid",
                     "%d cells off the grid, colours %s" % (len(shower[1]), sorted(set(p.block(32, 48, 432, 240)))))
        showered = p

        g.s.type(NAME)
        g.s.key("Return")
        g.table = table

        def top_ten(q):
            d = g.screen.differences(q, g.expected(final_board, 37, 0, score), ignore=on_board)
            return d is None, "the Top Ten as %s" % [g.screen.read_place(q, k) for k in range(1, 11)]
        p = g.s.wait_for("the Top Ten with %r on place %d" % (NAME, place), top_ten)
        if p.block(32, 48, 432, 240) != showered.block(32, 48, 432, 240):
            g.s.fail("the showered board to stay until the next deal", "it changed")
        g.s.save("top-ten-new-entry.png", p)
        wait_file(g, hsc_bytes(table))

        # The same deck again: the same deal, the same chips in the same order, the same score.
        g.s.key("a")
        g.wait_deal("the same deal again after A", like=deal)
        _, again = play_round(g, deal, moves=moves, refusals=False)
        if again != score:
            g.s.fail("the replayed round to score %d again" % score, "%d" % again)
        table, place = insert(table, SECOND_NAME, score)
        x, y = entry_cursor_at(place)
        entry_row = ("%2d. " % place, "%8d" % score)
        g.s.wait_for("the name entry's cursor on place %d for the equal score" % place, name_entry)
        g.s.type(SECOND_NAME)
        g.s.wait_for("%r typed" % SECOND_NAME,
                     lambda q: g.screen.letters.read(q, x, y, len(SECOND_NAME) + 1, H.WHITE) == SECOND_NAME + "_")
        if getattr(g.s, "close_request", True):
            g.s.request_close()   # the window manager's close: the name typed so far is saved
        else:                     # a page has no close request: Enter, then Escape
            g.s.key("Return")
            g.s.wait_for("the Top Ten with %r on place %d" % (SECOND_NAME, place),
                         lambda q: g.screen.read_place(q, place) == ("%2d. %s" % (place, SECOND_NAME), "%8d" % score))
            g.s.key("Escape")
        g.s.expect_exit(0)
        wait_file(g, hsc_bytes(table))
        if after:
            after(g)


def wait_file(g, want):
    deadline = time.monotonic() + H.TIMEOUT
    while time.monotonic() < deadline:
        if g.s.file("Kelpin.hsc") == want:
            return
        time.sleep(0.05)  # polling for the file to be written, not pacing the game
    g.s.fail("Kelpin.hsc holding %r" % want, "a file holding %r" % g.s.file("Kelpin.hsc"))


# --- scenario: N, A and Q --------------------------------------------------------------

def button(g, which):
    x, y = S.BUTTONS[which]
    g.s.click(x + 36, y + 10)


def place_some(g, deal, count):
    board, chip = dict(deal[0]), deal[1]
    chips_left, score = 138, 30
    for _ in range(count):
        cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
        p, chips_left, score = g.place(board, chip, cell, chips_left, score)
        chip = g.screen.read_next(p)


def commands(env):
    with Game(env, "commands") as g:
        g.s.find_window()
        deal = g.wait_deal("the start screen")
        for how in ("key a", "button replay", "key shift+a"):
            place_some(g, deal, 2)
            g.s.key(how[4:]) if how.startswith("key") else button(g, how.split()[1])
            deal = g.wait_deal("the same deal again after %s" % how, like=deal)
        for how in ("key n", "button new", "key shift+n"):
            place_some(g, deal, 1)
            g.s.key(how[4:]) if how.startswith("key") else button(g, how.split()[1])
            deal = g.wait_deal("a new deal after %s" % how, unlike=deal)
        button(g, "quit")
        g.s.expect_exit(0)


# --- scenario: scaling, resizing and full screen -------------------------------------------

def scaling(env):
    # Whole multiples, as the settings file chooses them.
    with Game(env, "scaling", screen=(2000, 1500), window_manager=True,
              files={"config/kelpin/settings": b"scaling = crisp\n"}) as g:
        g.s.find_window()
        if g.s.window_size() != (1280, 960):
            g.s.fail("a window at twice the size (1280x960) on a 2000x1500 desktop",
                     "a window of %dx%d" % g.s.window_size())
        deal = g.wait_deal("the start screen at twice the size")
        board, chip = dict(deal[0]), deal[1]
        state = {"chips": 138, "score": 30, "chip": chip}

        def play(where):
            # Click the first, then the last, window pixel of a legal cell.
            for corner in (0, 1):
                chip = state["chip"]
                cell = P.choose(board, chip, P.chips_to_come(list(board.values()) + [chip]))
                x, y = S.cell_corner(*cell)
                p = g.s.last
                exact = (p.offset[0] + x * p.scale, p.offset[1] + y * p.scale) if corner == 0 else \
                    (p.offset[0] + (x + 24) * p.scale - 1, p.offset[1] + (y + 24) * p.scale - 1)
                q, state["chips"], state["score"] = g.place(board, chip, cell, state["chips"], state["score"],
                                                            exact=exact)
                state["chip"] = g.screen.read_next(q)

        def shows(size, scale, offset, what):
            def ok(p):
                if (p.window_size, p.scale, p.offset) != (size, scale, offset):
                    return False, "a %dx%d window at scale %d, picture at %s" % (*p.window_size, p.scale, p.offset)
                if not p.border_ok:
                    return False, "borders that are not black"
                d = g.screen.differences(p, g.expected(board, state["chip"], state["chips"], state["score"]))
                return d is None, "a picture that is off: %s" % d
            g.s.wait_for(what, ok)

        shows((1280, 960), 2, (0, 0), "the game at twice the size")
        play("scale 2")
        for size, scale, offset in (((1920, 1440), 3, (0, 0)), ((1500, 1100), 2, (110, 70)),
                                    ((700, 500), 1, (30, 10))):
            g.s.resize(*size)
            shows(size, scale, offset, "the window resized to %dx%d, the game at %d times with black borders"
                  % (size + (scale,)))
            play("%dx%d" % size)
        g.s.key("alt+Return")
        shows((2000, 1500), 3, (40, 30), "full screen after Alt+Enter: the desktop at three times, centred")
        play("full screen")
        g.s.key("alt+Return")
        shows((700, 500), 1, (30, 10), "the window back at 700x500 after Alt+Enter again")
        g.s.key("Escape")
        g.s.expect_exit(0)


# --- scenarios: the ways out ---------------------------------------------------------------

RUNTIME_ERROR = rb"Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\.\r?\n"


def exit_by(action):
    def run(env, name):
        with Game(env, name) as g:
            g.s.find_window()
            g.wait_deal("the start screen")
            if action == "close":
                g.s.request_close()
            elif action == "quit":
                button(g, "quit")
            else:
                g.s.key(action)
            g.s.expect_exit(0)
            if g.s.file("Kelpin.hsc") is not None:
                raise Failure("expected no Kelpin.hsc after a game without an entry; found one")
    return run


def exit_failing(setup, code, **expect):
    def run(env, name):
        with Game(env, name, **setup(env)) as g:
            g.s.expect_exit(code, **expect)
            if g.s.file("Kelpin.hsc") is not None:
                raise Failure("expected no Kelpin.hsc to be written; found one")
    return run


def truncated_sheet(env):
    # The sheet cut short inside its picture block.
    with open(env.sheet, "rb") as f:
        return {"copy_sheet": False, "files": {"Kelpin.ima": f.read()[:5000]}}


EXITS = {
    "exit_escape": exit_by("Escape"),
    "exit_q": exit_by("q"),
    "exit_shift_q": exit_by("shift+q"),
    "exit_quit_button": exit_by("quit"),
    "exit_close_request": exit_by("close"),
    "exit_no_display": exit_failing(lambda env: {"display": False}, 1, stderr_lines=1),
    "exit_no_sheet": exit_failing(lambda env: {"copy_sheet": False}, 2, stdout_pattern=RUNTIME_ERROR % 2),
    "exit_truncated_sheet": exit_failing(truncated_sheet, 100, stdout_pattern=RUNTIME_ERROR % 100),
}

# --- scenarios: a whole round without a mouse ------------------------------------------------

def keys_round(env):
    """The whole round (a Top Ten entry, the same deck again, a second entry) with the arrow keys
    and Space alone; in the name entry Up types its letter."""
    round_to_the_end(env, "keys_round", drive=C.Keys)


def pad_round(env):
    """The whole round with a gamepad alone, the names typed on its letter wheel; on the desktop
    it is recorded, and the recording plays back to the same Top Ten."""
    if getattr(env, "web_root", None):
        return round_to_the_end(env, "pad_round", drive=C.Pad, before_page=C.SCRIPTED_PAD_JS)
    fifo, folder = C.pad_fifo()
    try:
        round_to_the_end(env, "pad_round", args=["--record", "pad.round"],
                         wrapper=("env", "KELPIN_TEST_PAD=" + fifo, "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"),
                         drive=lambda s, screen: C.Pad(s, screen, fifo), after=plays_back)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def plays_back(g):
    """The session's recording, played back with no display, saves the Top Ten the session saved."""
    shutil.copy(os.path.join(g.s.folder, "pad.round"), os.path.join(g.env.artifacts, "pad_round.round"))
    env_no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([g.env.kelpin, "--verify", "pad.round", "--save-table", "replayed.hsc"], cwd=g.s.folder,
                       env=env_no_display, capture_output=True, timeout=H.TIMEOUT)
    lines = r.stdout.decode().splitlines()
    if r.returncode != 0 or not lines or not all(line.endswith("plays back") for line in lines):
        g.s.fail("every recorded round to play back, exit 0", "%d, %r, %r" % (r.returncode, r.stdout, r.stderr))
    if g.s.file("replayed.hsc") != g.s.file("Kelpin.hsc"):
        g.s.fail("the replay's Top Ten to be the one the pad's round saved, byte for byte",
                 "%r" % g.s.file("replayed.hsc"))


SCENARIOS = {"static_screen": static_screen, "round": round_to_the_end, "commands": commands, "scaling": scaling,
             "keys_round": keys_round, "pad_round": pad_round}
# What a web page has no counterpart of: its own window, a close request, no display,
# a folder without the sheet (the page writes its own there when there is none).
DESKTOP_ONLY = {"scaling", "exit_close_request", "exit_no_display", "exit_no_sheet"}


class Env:
    def __init__(self, args):
        self.sheet, self.artifacts = (os.path.abspath(p) for p in (args.sheet, args.artifacts))
        self.kelpin = args.kelpin and os.path.abspath(args.kelpin)
        # Scripts of scenarios for the desktop alone have no --frontend.
        self.web_root = getattr(args, "frontend", "desktop") == "web" and os.path.abspath(args.web_root)
        self.screen = S.Screen(self.sheet)


def run(env, name):
    if name in SCENARIOS:
        return SCENARIOS[name](env)
    return EXITS[name](env, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelpin", help="the desktop program (for --frontend desktop)")
    parser.add_argument("--frontend", choices=("desktop", "web"), default="desktop")
    parser.add_argument("--web-root", default="build-web", help="the built page's folder (for --frontend web)")
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("names", nargs="*", help="scenarios to run (all when none): %s" % ", ".join(
        list(SCENARIOS) + list(EXITS)))
    args = parser.parse_args()
    if args.frontend == "web":
        import cdp
        if not cdp.find_chromium():
            print("e2e: chromium is missing; scripts/install-deps installs it", file=sys.stderr)
            return 2
    elif not args.kelpin:
        parser.error("--kelpin is needed for the desktop front end")
    for tool in ("Xvfb", "xdotool", "xwd") if args.frontend == "desktop" else ():
        if not any(os.access(os.path.join(d, tool), os.X_OK) for d in os.environ.get("PATH", "").split(":")):
            print("e2e: %s is missing; scripts/install-deps installs it" % tool, file=sys.stderr)
            return 2
    env = Env(args)
    everything = [n for n in list(SCENARIOS) + list(EXITS) if args.frontend == "desktop" or n not in DESKTOP_ONLY]
    return H.run_scenarios(args.names or everything, lambda name: run(env, name))


if __name__ == "__main__":
    sys.exit(main())
