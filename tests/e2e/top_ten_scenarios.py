#!/usr/bin/python3
"""One Top Ten shared by two copies of the game: scenarios by name.

  top_ten_scenarios.py [--frontend web --web-root build-web | --kelpin build/kelpin] --sheet build/Kelpin.ima
                       --artifacts DIR NAME...

Two windows of the desktop game in one folder (each on its own X server) both
play a round to its name entry; then one enters a name, then the other. Two
tabs of one browser profile, both started before either saves, play and enter
in turn (a tab left ends its name entry). The table saved second keeps the
first entry, put in by the same place search, and that copy shows what it
saved. In the page the tab that saved first then downloads what is stored.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import scenarios as E  # noqa: E402
import signal_scenarios as SIG  # noqa: E402
from harness import Failure  # noqa: E402

NAMES = ("Alpha", "Bravo")


def table_shown(g, table):
    """A condition: the Top Ten on the screen is `table` ([(name, score)] for places 1 to 10)."""
    want = [("%2d. %s" % (k, name), "%8d" % score) for k, (name, score) in enumerate(table, 1)]

    def shown(p):
        got = [g.screen.read_place(p, k) for k in range(1, 11)]
        return got == want, "the Top Ten as %s" % got
    return shown


def wait_stored(g, want):
    deadline = time.monotonic() + H.TIMEOUT
    while g.s.file("Kelpin.hsc") != want:
        if time.monotonic() > deadline:
            raise Failure("expected Kelpin.hsc to hold %r; it holds %r" % (want, g.s.file("Kelpin.hsc")))
        time.sleep(0.05)  # polling for the save, not pacing the game


def enter(g, reached, who, table):
    """Types who into the name entry reached ((score, place, cursor)) and Enter; returns the table saved."""
    score, _, (x, y) = reached
    g.s.type(who)
    g.s.wait_for("%r typed" % who, lambda q: g.screen.letters.read(q, x, y, len(who) + 1, H.WHITE) == who + "_")
    g.s.key("Return")
    table, _ = E.insert(table, who, score)
    g.s.wait_for("the Top Ten as saved after %r's entry" % who, table_shown(g, table))
    wait_stored(g, E.hsc_bytes(table))
    return table


def two_copies(second_saves_first):
    def run(env, name):
        first = E.Game(env, name + "-1", files={"Kelpin.hsc": E.hsc_bytes(SIG.LOW_TABLE)})
        try:
            beside = {"tab_of": first.s} if env.web_root else {"folder": first.s.folder, "copy_sheet": False}
            second = E.Game(env, name + "-2", **beside)
            try:
                games = (first, second)
                for g in games:
                    g.table = list(SIG.LOW_TABLE)
                order = games[::-1] if second_saves_first else games
                table = list(SIG.LOW_TABLE)
                if env.web_root:
                    # Leaving a tab ends its name entry (the name typed so far
                    # is saved), so the tabs play and enter in turn; both read
                    # the table when they started.
                    for g, who in zip(order, NAMES):
                        table = enter(g, SIG.reach_name_entry(g), who, table)
                else:
                    # Both windows wait in their name entries, then each enters.
                    reached = {id(g): SIG.reach_name_entry(g) for g in games}
                    for g, who in zip(order, NAMES):
                        table = enter(g, reached[id(g)], who, table)
                if env.web_root:
                    # The tab that saved first offers what is stored, not its own older copy.
                    got = order[0].s.download()
                    if got != ("Kelpin.hsc", E.hsc_bytes(table)):
                        raise Failure("expected the first tab's download to give Kelpin.hsc holding %r; it gave %r"
                                      % (E.hsc_bytes(table), got))
                for g in games:
                    g.s.key("Escape")
                    g.s.expect_exit(0)
                leftovers = sorted(f for f in os.listdir(first.s.folder) if f.endswith(".tmp")) \
                    if not env.web_root else []
                if leftovers:
                    raise Failure("expected no temporary file left in the shared folder; found %s" % leftovers)
            finally:
                second.s.close()
        finally:
            first.s.close()
    return run


SCENARIOS = {
    "two_copies_first_saves_first": two_copies(False),
    "two_copies_second_saves_first": two_copies(True),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelpin", help="the desktop program (for --frontend desktop)")
    parser.add_argument("--frontend", choices=("desktop", "web"), default="desktop")
    parser.add_argument("--web-root", default="build-web", help="the built page's folder (for --frontend web)")
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("names", nargs="*", help="scenarios to run (all when none): %s" % ", ".join(SCENARIOS))
    args = parser.parse_args()
    if args.frontend == "desktop" and not args.kelpin:
        parser.error("--kelpin is needed for the desktop front end")
    env = E.Env(args)
    return H.run_scenarios(args.names or list(SCENARIOS), lambda name: SCENARIOS[name](env, name))


if __name__ == "__main__":
    sys.exit(main())
