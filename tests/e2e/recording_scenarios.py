#!/usr/bin/python3
"""Recorded rounds as a player meets them, in the real window.

  recording_scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

A round played to its end in the window with --record; then --verify, with no
display, prints the score and the entry the window showed, the Top Ten its
replay would save is the one the real run saved, byte for byte, and --replay
in a window reaches the same final picture.
"""

import argparse
import glob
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
        SC.wait_entry_cursor(g, place)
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

    # The round watched in a window ends on the picture the player saw, with no Kelpin.ima where it is
    # started: the game carries its own sheet.
    with SC.Game(env, "recorded_round_replay", files={"last.round": rounds[-1]}, copy_sheet=False,
                 args=["--replay", "last.round", "--speed", "25"]) as w:
        w.s.find_window()
        w.s.wait_for("the replay's last picture to be the played round's",
                     lambda p: (p.pixels == final.pixels, "another picture"))
        w.s.expect_exit(0)
        if w.s.file("Kelpin.hsc") is not None:
            raise H.Failure("expected --replay to write no Kelpin.hsc")


ALPHABET, deal_of = SC.ALPHABET, SC.deal_of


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


def record_file_size_limit(env):
    """A round that cannot be written (a file-size limit below a round's size, SIGXFSZ at its default, which
    would end the process) is dropped with its one line, no temporary file left; the game goes on and ends as
    it should. (The limit leaves room for that line: standard error is a file here.)"""
    import resource
    with SC.Game(env, "record_file_size_limit", args=["--record", "played.round"],
                 limits={resource.RLIMIT_FSIZE: 80}) as g:
        g.s.find_window()
        first = g.wait_deal("the start screen")
        g.s.key("n")  # New ends the first round: it is written at the next wait for input
        g.wait_deal("the deal after New", unlike=first)
        g.s.key("Escape")
        _, err = g.s.expect_exit(0, stderr_lines=1)
        if b"a round is not recorded: it cannot be written" not in err:
            raise H.Failure("expected the line that a round is not recorded; got %r" % err)
        left = [n for n in os.listdir(g.s.folder) if n.startswith("played.round")]
        if left:
            raise H.Failure("expected no file of the round left; found %s" % left)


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
        web_wrong_deal(g)


def web_wrong_deal(g):
    """An address whose #deal= holds no deal code: the page says so, names the code meant where only the
    check was wrong, and deals from the clock."""
    g.s.run_js("location.hash = '#deal=D52N-YX'")  # the page loads itself again for the new address
    deadline = time.monotonic() + H.TIMEOUT
    said = None
    while True:
        try:  # the old document may go away while it is asked, and the new one have no line yet
            said = g.s.run_js("(document.getElementById('note') || {}).textContent")
        except H.Failure:
            said = None
        if said and "D52N-YX" in said and "D52N-YY has the right one" in said:
            break
        if time.monotonic() > deadline:
            raise H.Failure("expected the page's line on the address's deal; it said %r" % said)
        time.sleep(0.05)  # polling for the page's line, not pacing the game


def wait_line(g, what, expression, accept, timeout=H.TIMEOUT):
    """Polls a line of the page until accept(text); returns it."""
    return g.s.wait_js(what, expression, lambda text: accept(text or ""), timeout)


def start_again(g):
    """The ended page starts the game again at a key, as it says."""
    g.s.key("n")
    wait_line(g, "the game started again", "document.body.dataset.state", lambda t: t == "running")


def watch(g, path):
    """Chooses a recording under "Watch a round", as a player does."""
    g.s.set_file("#watch-file", path)


def verify_on_desktop(env, folder, name):
    env_no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([env.kelpin, "--verify", name, "--save-table", "replayed.hsc"], cwd=folder,
                       env=env_no_display, capture_output=True, timeout=H.TIMEOUT)
    with open(os.path.join(folder, "replayed.hsc"), "rb") as f:
        return r, f.read()


def web_recorded_round(env):
    """A round played in the page is recorded: offered for download after the round, kept in the page's
    storage, verified by the desktop program (its score, its entry, the Top Ten it saved, byte for
    byte), and watched in the page to the picture the player saw. A round recorded by the desktop
    program plays back in the page; a damaged one is refused with its line."""
    folder = tempfile.mkdtemp(prefix="kelpin-page-round-")
    try:
        with SC.Game(env, "web_recorded_round") as g:
            g.s.find_window()
            if g.s.run_js("document.getElementById('download-round').hidden") is not True:
                raise H.Failure("expected no 'Download this round' before a round has been played")
            _, score = SC.play_to_the_end(g, g.wait_deal("the start screen"), replay_first=False, refusals=False)
            table, place = SC.insert(g.table, SC.NAME, score)
            if place > 10:
                g.s.fail("a round worth a place in the Top Ten", "a score of %d" % score)
            SC.wait_entry_cursor(g, place)
            # A player's pause before the name: the page offers its keyboard meanwhile (and the watched
            # round below has the same moment, in which it must not).
            wait_line(g, "'Type your name' during the entry", "String(document.body.classList.contains('typing'))",
                      lambda t: t == "true")
            g.s.type(SC.NAME)
            g.s.key("Return")
            final = g.s.wait_for("the Top Ten with %r on place %d" % (SC.NAME, place),
                                 lambda q: (g.screen.read_place(q, place) == ("%2d. %s" % (place, SC.NAME),
                                                                              "%8d" % score), "another Top Ten"))
            SC.wait_file(g, SC.hsc_bytes(table))
            saved = g.s.file("Kelpin.hsc")
            wait_line(g, "'Download this round' after the round",
                      "String(!document.getElementById('download-round').hidden)", lambda t: t == "true")
            name, recording = g.s.download("#download-round")
            code = g.s.run_js("document.getElementById('deal').textContent").replace("Deal ", "")
            if not re.fullmatch(r"\d{8}-\d{6}-%s\.round" % re.escape(code), name or ""):
                raise H.Failure("expected the download named like 20261225-203012-%s.round; it was %r" % (code, name))
            rounds = split_rounds(recording)
            if len(rounds) != 1 or len(recording) > 4096:
                raise H.Failure("expected one round in at most 4 KiB; %d rounds, %d bytes" % (len(rounds),
                                                                                          len(recording)))
            deadline = time.monotonic() + H.TIMEOUT
            while g.s.file("rounds/" + name) != recording:
                if time.monotonic() > deadline:
                    raise H.Failure("expected the page's storage to keep the round as rounds/%s" % name)
                time.sleep(0.05)  # polling for the storage, not pacing the game

            # The desktop program verifies the page's round.
            with open(os.path.join(folder, "page.round"), "wb") as f:
                f.write(recording)
            shutil.copy(env.sheet, os.path.join(folder, "Kelpin.ima"))
            r, replayed = verify_on_desktop(env, folder, "page.round")
            want = 'deal %s, 138 chips placed (the round complete), score %d, Top Ten place %d "%s", plays back' % (
                code, score, place, SC.NAME)
            if r.returncode != 0 or r.stdout.decode().strip() != "page.round: " + want:
                raise H.Failure("expected --verify to print %r, exit 0; got %d, %r, %r" % (
                    "page.round: " + want, r.returncode, r.stdout, r.stderr))
            if replayed != saved:
                raise H.Failure("expected the replay's Top Ten to be the one the page saved, byte for byte")

            # Watched in the page, the round ends on the picture the player saw, and the picture stays;
            # its name entry is the recording's, so the page never offers the keyboard for it.
            g.s.run_js("window.kelpinOffered = false; new MutationObserver(() => {"
                       " if (document.body.classList.contains('typing')) window.kelpinOffered = true; })"
                       ".observe(document.body, {attributes: true, attributeFilter: ['class']})")
            watch(g, os.path.join(folder, "page.round"))
            line = wait_line(g, "the page to say the round played back", "document.getElementById('status').textContent",
                             lambda t: "played back" in t or "not" in t, timeout=240)
            if g.s.run_js("window.kelpinOffered") is not False:
                raise H.Failure("expected no 'Type your name' while a recorded round is watched")
            if "The round played back as it was played: deal %s, %d points." % (code, score) not in line:
                raise H.Failure("expected the watched round to play back; the page says %r" % line)
            shot = g.s.shot()
            if shot.pixels != final.pixels:
                raise H.Failure("expected the watched round's last picture to be the one the player saw")
            print("the page's round %s (%d bytes) verified on the desktop: %s; watched: %r" % (
                name, len(recording), r.stdout.decode().strip(), line))

            # A round the desktop program recorded plays back in the page; damaged, it is refused.
            if env.make_rounds:
                made = subprocess.run([env.make_rounds, folder, "1"], capture_output=True, timeout=120)
                if made.returncode != 0:
                    raise H.Failure("kelpin_make_rounds failed: %r" % made.stderr)
                desktop = sorted(glob.glob(os.path.join(folder, "round-*.krec")))[0]
                start_again(g)
                watch(g, desktop)
                line = wait_line(g, "the desktop's round to play back in the page",
                                 "document.getElementById('status').textContent",
                                 lambda t: "played back" in t or "not" in t, timeout=240)
                if "The round played back as it was played" not in line:
                    raise H.Failure("expected the desktop's round to play back in the page; it says %r" % line)
                desktop_line = line
                with open(desktop, "rb") as f:
                    damaged = bytearray(f.read())
                damaged[len(damaged) // 2] ^= 0x55
                with open(os.path.join(folder, "damaged.round"), "wb") as f:
                    f.write(damaged)
                start_again(g)
                watch(g, os.path.join(folder, "damaged.round"))
                line = wait_line(g, "the damaged recording refused", "document.getElementById('status').textContent",
                                 lambda t: "not" in t or "no recording" in t)
                if "recording" not in line:
                    raise H.Failure("expected a line saying the file is no recording that plays back; got %r" % line)
                print("the desktop's round in the page: %r; damaged: %r" % (desktop_line, line))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


SCENARIOS = {"recorded_round": recorded_round, "chosen_deal": chosen_deal, "web_chosen_deal": web_chosen_deal,
             "record_file_size_limit": record_file_size_limit,
             "web_recorded_round": web_recorded_round}


class Env:
    def __init__(self, args):
        self.sheet, self.artifacts = (os.path.abspath(p) for p in (args.sheet, args.artifacts))
        self.kelpin = os.path.abspath(args.kelpin)
        self.web_root = args.web_root and os.path.abspath(args.web_root)
        self.make_rounds = args.make_rounds and os.path.abspath(args.make_rounds)
        import screen as S
        self.screen = S.Screen(self.sheet)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelpin", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--web-root", help="the built page, for the page's scenarios")
    parser.add_argument("--make-rounds", help="kelpin_make_rounds, for rounds recorded by the desktop program")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    env = Env(args)
    if any(n.startswith("web_") for n in args.names) and not env.web_root:
        parser.error("the page's scenarios need --web-root")
    return H.run_scenarios(args.names or list(SCENARIOS), lambda name: SCENARIOS[name](env))


if __name__ == "__main__":
    sys.exit(main())
