#!/usr/bin/python3
"""Recorded rounds as a player meets them, in the real window.

  recording_scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

A round played to its end in the window with --record; then --verify, with no
display, prints the score and the entry the window showed, the Top Ten its
replay would save is the one the real run saved, byte for byte, and --replay
in a window reaches the same final picture.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import player as P  # noqa: E402
import scenarios as SC  # noqa: E402


def split_rounds(data):
    """The recordings in a file of one or more: magic, format, body length, body."""
    rounds = []
    while data:
        if data[:8] != b"KLPROUND" or len(data) < 13:
            raise H.Failure("expected a recording file; it holds %r" % data[:16])
        end = 13 + struct.unpack("<I", data[9:13])[0]
        rounds.append(data[:end])
        data = data[end:]
    return rounds


def recorded_round(env):
    with SC.Game(env, "recorded_round", args=["--record", "played.round"]) as g:
        g.s.find_window()
        _, score = SC.play_to_the_end(g, g.wait_deal("the start screen"), refusals=False)
        table, place = SC.insert(g.table, SC.NAME, score)
        if place > 10:
            g.s.fail("a round worth a place in the Top Ten", "a score of %d" % score)
        x, y = (80, 328 + 12 * place) if place <= 5 else (360, 328 + 12 * (place - 5))
        g.s.wait_for("the name entry's cursor on place %d" % place,
                     lambda p: (g.screen.letters.read(p, x, y, 1, H.WHITE) == "_", "no cursor"))
        g.s.type(SC.NAME)
        g.s.key("Return")
        g.table = table
        final = g.s.wait_for("the Top Ten with %r on place %d" % (SC.NAME, place),
                             lambda q: (g.screen.read_place(q, place) == ("%2d. %s" % (place, SC.NAME), "%8d" % score),
                                        "place %d as %r" % (place, g.screen.read_place(q, place))))
        SC.wait_file(g, SC.hsc_bytes(table))
        title = g.s._x("xdotool", "getwindowname", str(g.s.window)).strip()
        g.s.key("Escape")
        g.s.expect_exit(0)
        saved = g.s.file("Kelpin.hsc")
        recording = g.s.file("played.round")
        if not recording:
            g.s.fail("played.round holding the run's rounds", "no such file")
        rounds = split_rounds(recording)
        if any(len(r) > 4096 for r in rounds):
            raise H.Failure("expected every round in at most 4 KiB; sizes %s" % [len(r) for r in rounds])
        folder = g.s.folder

        # Verification needs no display and writes nothing but what it is asked to.
        env_no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        before = sorted(os.listdir(folder))
        r = subprocess.run([env.kelpin, "--verify", "played.round", "--save-table", "replayed.hsc"], cwd=folder,
                           env=env_no_display, capture_output=True, timeout=H.TIMEOUT)
        lines = r.stdout.decode().splitlines()
        if r.returncode != 0 or len(lines) != len(rounds) or not all(l.endswith("plays back") for l in lines):
            raise H.Failure("expected every round to play back, exit 0; got %d, %r, %r" % (
                r.returncode, r.stdout, r.stderr))
        last = lines[-1]
        want = ', score %d, Top Ten place %d "%s", plays back' % (score, place, SC.NAME)
        if not last.endswith(want) or "138 chips placed (the round complete)" not in last:
            raise H.Failure("expected the last round's line to end %r; got %r" % (want, last))
        if sorted(os.listdir(folder)) != sorted(before + ["replayed.hsc"]):
            raise H.Failure("expected --verify to write only replayed.hsc; the folder holds %s" % os.listdir(folder))
        with open(os.path.join(folder, "replayed.hsc"), "rb") as f:
            if f.read() != saved:
                raise H.Failure("expected the replay's Top Ten to be the one the real run saved, byte for byte")
        code = re.search(r"deal (\S{4}-\S{2})", last).group(1)
        if title != "Kelpin \u2014 deal " + code:
            raise H.Failure("expected the window titled %r; it was %r" % ("Kelpin \u2014 deal " + code, title))

    # The round watched in a window ends on the picture the player saw.
    with SC.Game(env, "recorded_round_replay", files={"last.round": rounds[-1]},
                 args=["--replay", "last.round", "--speed", "25"]) as w:
        w.s.find_window()
        w.s.wait_for("the replay's last picture to be the played round's",
                     lambda p: (p.pixels == final.pixels, "another picture"))
        w.s.expect_exit(0)
        if w.s.file("Kelpin.hsc") is not None:
            raise H.Failure("expected --replay to write no Kelpin.hsc")


ALPHABET = "23456789ABCDEFGHJKMNPQRTVWXYZ"


def deal_of(code):
    """The start of the deal a code names, by the documented rules: the code's time of day, the
    shuffle's seed and generator, ten passes over the sorted deck; (board, chip in hand)."""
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
    return {cell: deck[i + 1] for i, cell in enumerate(P.START_CELLS)}, deck[7]


def chosen_deal(env):
    """--deal CODE in the window: the code's chips where the rules put them, its code in the title."""
    for code in ("D52N-YY", "2222-22"):
        with SC.Game(env, "chosen_deal", args=["--deal", code]) as g:
            g.s.find_window()
            g.wait_deal("the deal of %s" % code, like=deal_of(code))
            title = g.s._x("xdotool", "getwindowname", str(g.s.window)).strip()
            if title != "Kelpin \u2014 deal " + code:
                raise H.Failure("expected the window titled %r; it was %r" % ("Kelpin \u2014 deal " + code, title))
            g.s.key("Escape")
            g.s.expect_exit(0)


def web_chosen_deal(env):
    """The page's #deal=CODE: the code's chips, and the code shown beside the canvas with a link to copy."""
    with SC.Game(env, "web_chosen_deal", url_query="#deal=D52N-YY") as g:
        g.s.find_window()
        g.wait_deal("the deal of D52N-YY", like=deal_of("D52N-YY"))
        shown = g.s.run_js("document.getElementById('deal').textContent")
        if shown != "Deal D52N-YY":
            raise H.Failure("expected 'Deal D52N-YY' beside the canvas; it showed %r" % shown)
        g.s.run_js("document.getElementById('copy-deal').click()")
        deadline = time.monotonic() + H.TIMEOUT
        while "#deal=D52N-YY" not in (g.s.run_js("document.getElementById('note').textContent") or ""):
            if time.monotonic() > deadline:
                raise H.Failure("expected the page to give the link to this deal; it said %r" %
                                g.s.run_js("document.getElementById('note').textContent"))
            time.sleep(0.05)  # polling for the page's line, not pacing the game
        # "Today's deal" is the day's deal of the date in UTC, a new game in the page.
        # The link changes the address's fragment, and the page loads itself again for the new deal: wait
        # for the new document before reading its pictures.
        g.s.run_js("window.kelpinOldDocument = true; document.getElementById('daily').click()")
        deadline = time.monotonic() + H.TIMEOUT
        while True:
            try:
                if g.s.run_js("window.kelpinOldDocument === true") is False:
                    break
            except H.Failure:
                pass  # the old document went away while it was asked
            if time.monotonic() > deadline:
                raise H.Failure("expected 'Today's deal' to load the page again")
            time.sleep(0.05)  # polling for the page's reload, not pacing the game
        g.s.find_window()
        import datetime
        today = datetime.datetime.now(datetime.timezone.utc).date()
        days = (today - datetime.date(1970, 1, 1)).days
        t = (days * 1234567 + 765432) % 8640000
        d = []
        for _ in range(5):
            d.append(t % 29)
            t //= 29
        d.reverse()
        code = "".join(ALPHABET[x] for x in d) + ALPHABET[sum((i + 2) * x for i, x in enumerate(d)) % 29]
        code = code[:4] + "-" + code[4:]
        g.wait_deal("the day's deal %s" % code, like=deal_of(code))
        deadline = time.monotonic() + H.TIMEOUT
        while g.s.run_js("document.getElementById('deal').textContent") != "Deal " + code:
            if time.monotonic() > deadline:
                raise H.Failure("expected 'Deal %s' beside the canvas" % code)
            time.sleep(0.05)  # polling for the page's line, not pacing the game


SCENARIOS = {"recorded_round": recorded_round, "chosen_deal": chosen_deal, "web_chosen_deal": web_chosen_deal}


class Env:
    def __init__(self, args):
        self.sheet, self.artifacts = (os.path.abspath(p) for p in (args.sheet, args.artifacts))
        self.kelpin = os.path.abspath(args.kelpin)
        self.web_root = args.web_root and os.path.abspath(args.web_root)
        import screen as S
        self.screen = S.Screen(self.sheet)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelpin", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--web-root", help="the built page, for the page's scenarios")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    env = Env(args)
    if any(n.startswith("web_") for n in args.names) and not env.web_root:
        parser.error("the page's scenarios need --web-root")
    return H.run_scenarios(args.names or list(SCENARIOS), lambda name: SCENARIOS[name](env))


if __name__ == "__main__":
    sys.exit(main())
