#!/usr/bin/python3
"""The harness blames a dead helper program, not the game.

  harness_test.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts

A window manager that exits at start, or an X server that dies while a test
waits for the window, must fail the test with the helper's name, how it ended
and what it wrote on standard error.
"""

import argparse
import contextlib
import os
import signal
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402

ARGS = None


class HelperDeaths(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="kelpin-e2e-bin-")
        self.path = os.environ["PATH"]

    def tearDown(self):
        os.environ["PATH"] = self.path
        for name in os.listdir(self.bin):
            os.unlink(os.path.join(self.bin, name))
        os.rmdir(self.bin)

    def fake(self, name, script):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, stat.S_IRWXU)
        os.environ["PATH"] = self.bin + os.pathsep + self.path

    def session(self, **kw):
        return H.Session(ARGS.kelpin, ARGS.sheet, ARGS.artifacts, "harness", **kw)

    @contextlib.contextmanager
    def game_in_its_window(self):
        s = self.session()
        try:
            s.find_window()
            yield s
        finally:
            s.close()

    def test_a_window_manager_that_exits_at_start(self):
        self.fake("evilwm", 'echo "cannot open the font" >&2\necho "second line" >&2\nexit 3\n')
        with self.assertRaises(H.HelperDied) as caught:
            self.session(window_manager=True)
        message = str(caught.exception)
        for part in ("evilwm", "exit code 3", "cannot open the font", "second line", "not the game"):
            self.assertIn(part, message)

    def test_an_x_server_that_cannot_start(self):
        self.fake("Xvfb", 'echo "(EE) no screens found" >&2\nexit 1\n')
        with self.assertRaises(H.HelperDied) as caught:
            self.session()
        self.assertIn("Xvfb ended with exit code 1", str(caught.exception))
        self.assertIn("(EE) no screens found", str(caught.exception))

    def test_an_x_server_killed_while_the_test_waits(self):
        with self.game_in_its_window() as s:
            s.server.proc.send_signal(signal.SIGKILL)
            s.server.proc.wait()
            with self.assertRaises(H.HelperDied) as caught:
                s.wait_for("a picture that never comes", lambda p: False, timeout=0)
            self.assertIn("Xvfb was killed by signal 9", str(caught.exception))

    def test_an_x_server_the_test_stops_is_not_blamed(self):
        # A scenario may end the X server itself, as a logout does.
        with self.game_in_its_window() as s:
            s.server.stop()
            with self.assertRaises(H.Failure) as caught:
                s.fail("the game to end", "it running")
            self.assertNotIsInstance(caught.exception, H.HelperDied)

    def test_a_game_failure_is_still_the_games(self):
        # With the helpers alive, a wait that times out is reported as before.
        with self.game_in_its_window() as s:
            with self.assertRaises(H.Failure) as caught:
                s.wait_for("a picture that never comes", lambda p: (False, "the start screen"), timeout=0)
            self.assertNotIsInstance(caught.exception, H.HelperDied)
            self.assertIn("expected a picture that never comes; the window showed the start screen",
                          str(caught.exception))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelpin", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.kelpin, ARGS.sheet, ARGS.artifacts = (os.path.abspath(p) for p in (ARGS.kelpin, ARGS.sheet, ARGS.artifacts))
    unittest.main(argv=[sys.argv[0]] + rest)
