#!/usr/bin/python3
"""The real game ended by what a desktop does at a logout: scenarios by name.

  signal_scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

SIGTERM, SIGHUP and the X server going away act as the window's close
request: during the name entry the name typed so far is saved and the game
ends with 0; idle, it ends as after Quit. Standard error stays empty and no
temporary file is left. A signal the game inherits as ignored stays ignored.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import scenarios as SC  # noqa: E402
from harness import Failure  # noqa: E402

# A Top Ten that any round enters (a round scores 30 before its first chip),
# so one round played to its end reaches the name entry, on place 1.
LOW_TABLE = [("Platz %d" % k, 11 - k) for k in range(1, 11)]
PARTIAL = "Halbfert"  # the name typed so far when the session ends
# The game's own files, and the harness's two captures of its output.
EXPECTED_FILES = {"Kelpin.ima", "Kelpin.hsc", ".stdout", ".stderr"}
# Whatever the test runner inherited, the game starts with these at their
# defaults, as a desktop session starts it.
DEFAULTS = {signal.SIGTERM: signal.SIG_DFL, signal.SIGHUP: signal.SIG_DFL, signal.SIGINT: signal.SIG_DFL}


def lose_display(g):
    """The X server ends, as at a logout; the game's connection breaks."""
    g.s.server.proc.terminate()
    try:
        g.s.server.proc.wait(H.TIMEOUT)
    except subprocess.TimeoutExpired:
        g.s.server.proc.kill()
        g.s.server.proc.wait()


ENDINGS = {
    "sigterm": lambda g: g.s.proc.send_signal(signal.SIGTERM),
    "sighup": lambda g: g.s.proc.send_signal(signal.SIGHUP),
    "display_lost": lose_display,
    "sigint": lambda g: g.s.proc.send_signal(signal.SIGINT),
}


def check_strays(g):
    strays = sorted(set(os.listdir(g.s.folder)) - EXPECTED_FILES)
    if strays:
        raise Failure("expected no file but the sheet and the Top Ten in the game's folder; found %s" % strays)


def reach_name_entry(g):
    """Plays rounds until one ends; returns (score, place, (x, y) of the name) with the entry's cursor shown."""
    g.s.find_window()
    deal = g.wait_deal("the start screen with the prepared Top Ten")
    g.attempt = 0
    while True:
        result = SC.play_round(g, deal, refusals=False)
        if result:
            break
        g.attempt += 1
        if g.attempt >= 8:
            g.s.fail("a round played to its end within 8 deals", "no legal cell for the chip in hand")
        if g.attempt % 2:
            SC.button(g, "replay")
            deal = g.wait_deal("the same deal again after Replay", like=deal)
        else:
            g.s.key("n")
            deal = g.wait_deal("a new deal after N", unlike=deal)
    _, score = result
    _, place = SC.insert(g.table, "", score)
    if place > 10:
        g.s.fail("a round's score to enter the prepared Top Ten", "a score of %d" % score)
    x, y = (80, 328 + 12 * place) if place <= 5 else (360, 328 + 12 * (place - 5))
    g.s.wait_for("the shower, then the name entry's cursor on place %d" % place,
                 lambda p: g.screen.letters.read(p, x, y, 1, H.WHITE) == "_")
    return score, place, (x, y)


def entry_ended_by(how):
    def run(env, name):
        with SC.Game(env, name, files={"Kelpin.hsc": SC.hsc_bytes(LOW_TABLE)}, signals=DEFAULTS) as g:
            g.table = list(LOW_TABLE)
            score, place, (x, y) = reach_name_entry(g)
            g.s.type(PARTIAL)
            g.s.wait_for("%r typed on place %d" % (PARTIAL, place),
                         lambda q: g.screen.letters.read(q, x, y, len(PARTIAL) + 1, H.WHITE) == PARTIAL + "_")
            ENDINGS[how](g)
            g.s.expect_exit(0)
            want, _ = SC.insert(g.table, PARTIAL, score)
            got = g.s.file("Kelpin.hsc")
            if got != SC.hsc_bytes(want):
                raise Failure("expected Kelpin.hsc to hold the entry %r with %d points on place %d: %r; got %r" % (
                    PARTIAL, score, place, SC.hsc_bytes(want), got))
            check_strays(g)
    return run


def idle_ended_by(how, code):
    def run(env, name):
        with SC.Game(env, name, signals=DEFAULTS) as g:
            g.s.find_window()
            g.wait_deal("the start screen")
            ENDINGS[how](g)
            g.s.expect_exit(code)
            if g.s.file("Kelpin.hsc") is not None:
                raise Failure("expected no Kelpin.hsc after a game without an entry; found one")
            check_strays(g)
    return run


def ignored_signals(env, name):
    """Started with the signals ignored (a background job of a shell script, nohup), the game keeps playing."""
    ignored = {n: signal.SIG_IGN for n in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT)}
    with SC.Game(env, name, signals=ignored) as g:
        g.s.find_window()
        deal = g.wait_deal("the start screen")
        for number in ignored:
            g.s.proc.send_signal(number)
        # The game must run to take the key, so it has met every signal by then.
        g.s.key("n")
        g.wait_deal("a new deal after N, the ignored signals having changed nothing", unlike=deal)
        if g.s.proc.poll() is not None:
            raise Failure("expected the game to run on; it ended with code %d" % g.s.proc.returncode)
        g.s.request_close()
        g.s.expect_exit(0)


SCENARIOS = {
    "entry_sigterm": entry_ended_by("sigterm"),
    "entry_sighup": entry_ended_by("sighup"),
    "entry_display_lost": entry_ended_by("display_lost"),
    "idle_sigterm": idle_ended_by("sigterm", 0),
    "idle_sighup": idle_ended_by("sighup", 0),
    "idle_display_lost": idle_ended_by("display_lost", 0),
    "idle_sigint": idle_ended_by("sigint", 255),  # the terminal's interrupt stays a Ctrl+Break
    "ignored_signals": ignored_signals,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelpin", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("names", nargs="*", help="scenarios to run (all when none): %s" % ", ".join(SCENARIOS))
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xwd"):
        if not any(os.access(os.path.join(d, tool), os.X_OK) for d in os.environ.get("PATH", "").split(":")):
            print("e2e: %s is missing; scripts/install-deps installs it" % tool, file=sys.stderr)
            return 2
    env = SC.Env(args)
    failed = 0
    for name in args.names or list(SCENARIOS):
        start = time.monotonic()
        try:
            SCENARIOS[name](env, name)
            print("ok   %-22s %.1f s" % (name, time.monotonic() - start))
        except Failure as e:
            failed += 1
            print("FAIL %-22s %.1f s\n     %s" % (name, time.monotonic() - start, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
