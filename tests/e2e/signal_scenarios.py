#!/usr/bin/python3
"""The real game ended by what a desktop does at a logout: scenarios by name.

  signal_scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

SIGTERM, SIGHUP and the X server going away act as the window's close
request: during the name entry the name typed so far is saved and the game
ends with 0; idle, it ends as after Quit. Standard error stays empty and no
temporary file is left. A signal the game inherits as ignored stays ignored.
On native Wayland (headless mutter, when installed; skipped otherwise) the
compositor's end is the display going away.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import scenarios as SC  # noqa: E402
from harness import Failure, Skip  # noqa: E402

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
    g.s.server.stop()  # on purpose: the harness does not blame the game for it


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
    _, score = SC.play_to_the_end(g, deal, refusals=False)
    _, place = SC.insert(g.table, "", score)
    if place > 10:
        g.s.fail("a round's score to enter the prepared Top Ten", "a score of %d" % score)
    x, y = SC.entry_cursor_at(place)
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


def display_lost_with_events_waiting(env, name):
    """The server dies with events still to be read: the game must not act on them on a dead connection.

    The game is stopped while the pointer enters its window and takes the
    focus, then the X server ends; when the game runs again it reads those
    events and the end of the connection together.
    """
    with SC.Game(env, name, signals=DEFAULTS) as g:
        g.s.find_window()
        g.wait_deal("the start screen")
        g.s.proc.send_signal(signal.SIGSTOP)
        try:
            g.s._x("xdotool", "mousemove", "--window", str(g.s.window), "100", "100")
            g.s._x("xdotool", "windowfocus", "--sync", str(g.s.window))
            g.s._x("xdotool", "mousemove", "--window", str(g.s.window), "200", "150")
            lose_display(g)
        finally:
            g.s.proc.send_signal(signal.SIGCONT)
        g.s.expect_exit(0)
        check_strays(g)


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


def default_signals():
    for number, disposition in DEFAULTS.items():
        signal.signal(number, disposition)


def process_runs(pid):
    """Whether the process is there and not a zombie waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def wayland_compositor_lost(env, name):
    """On native Wayland the compositor ends (a logout); the game ends as after Quit, quietly."""
    for tool in ("mutter", "dbus-run-session"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed" % tool)
    runtime = tempfile.mkdtemp(prefix="kelpin-e2e-xdg-")  # mode 0700, as XDG_RUNTIME_DIR must be
    folder = tempfile.mkdtemp(prefix="kelpin-e2e-")
    socket_name = "kelpin-e2e-%d" % os.getpid()
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_DEBUG")}
    base["XDG_RUNTIME_DIR"] = runtime
    base["XDG_CONFIG_HOME"] = os.path.join(folder, "config")  # the window's settings of this run only
    base["XDG_STATE_HOME"] = folder + ".state"  # and its recorded rounds, beside the folder
    pidfile = os.path.join(runtime, "mutter.pid")
    log_path = os.path.join(runtime, "mutter.log")
    compositor = game = mutter_pid = None
    try:
        # The compositor's protocol log tells when the game's window is there.
        with open(log_path, "wb") as log:
            compositor = subprocess.Popen(
                ["dbus-run-session", "--", "sh", "-c", 'echo $$ > "$0"; exec mutter --wayland --headless --no-x11 '
                 '--virtual-monitor 1024x768 --wayland-display "$1"', pidfile, socket_name],
                env=dict(base, WAYLAND_DEBUG="server"), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + H.TIMEOUT
        while not os.path.exists(os.path.join(runtime, socket_name)):
            if compositor.poll() is not None or time.monotonic() > deadline:
                raise Failure("expected headless mutter to start; it did not (log in %s)" % log_path)
            time.sleep(0.05)  # polling for the compositor's socket, not pacing the game
        with open(pidfile) as f:
            mutter_pid = int(f.read())
        shutil.copy(env.sheet, os.path.join(folder, "Kelpin.ima"))
        out = open(os.path.join(folder, ".stdout"), "w+b")
        err = open(os.path.join(folder, ".stderr"), "w+b")
        game = subprocess.Popen([env.kelpin], cwd=folder, env=dict(base, WAYLAND_DISPLAY=socket_name), stdout=out,
                                stderr=err, stdin=subprocess.DEVNULL,
                                preexec_fn=default_signals)
        while True:
            with open(log_path, "rb") as f:
                if b'set_title("Kelpin")' in f.read():
                    break
            if game.poll() is not None or time.monotonic() > deadline:
                raise Failure("expected the game's window on the compositor; the game %s" % (
                    "ended with code %d" % game.returncode if game.poll() is not None else "made none"))
            time.sleep(0.05)  # polling for the window, not pacing the game
        os.kill(mutter_pid, signal.SIGTERM)
        # A compositor slow to shut down on a busy machine (mutter may take
        # its time over its D-Bus session) is ended outright: what is tested
        # is the game's side once the compositor is gone.
        ended_by = time.monotonic() + 5
        while process_runs(mutter_pid) and time.monotonic() < ended_by:
            time.sleep(0.05)  # polling for the compositor's end, not pacing the game
        how = "on SIGTERM"
        if process_runs(mutter_pid):
            os.kill(mutter_pid, signal.SIGKILL)
            how = "killed, 5 s after a SIGTERM it did not end on"
        try:
            code = game.wait(H.TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("expected the game to end when the compositor ended (%s); it still runs" % how)
        out.seek(0)
        err.seek(0)
        got_out, got_err = out.read(), err.read()
        out.close()
        err.close()
        if (code, got_out, got_err) != (0, b"", b""):
            raise Failure("expected exit code 0 and nothing printed; got %d, stdout %r, stderr %r" % (
                code, got_out, got_err))
        strays = sorted(set(os.listdir(folder)) - EXPECTED_FILES)
        if strays or os.path.exists(os.path.join(folder, "Kelpin.hsc")):
            raise Failure("expected only the sheet in the game's folder; found %s" % sorted(os.listdir(folder)))
    finally:
        if game is not None and game.poll() is None:
            game.kill()
            game.wait()
        if compositor is not None and compositor.poll() is None:
            if mutter_pid is not None:
                os.kill(mutter_pid, signal.SIGKILL)  # still our child's child: the session ends with it
            compositor.wait(H.TIMEOUT)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(folder + ".state", ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)


SCENARIOS = {
    "entry_sigterm": entry_ended_by("sigterm"),
    "entry_sighup": entry_ended_by("sighup"),
    "entry_display_lost": entry_ended_by("display_lost"),
    "idle_sigterm": idle_ended_by("sigterm", 0),
    "idle_sighup": idle_ended_by("sighup", 0),
    "idle_display_lost": idle_ended_by("display_lost", 0),
    "display_lost_with_events_waiting": display_lost_with_events_waiting,
    "idle_sigint": idle_ended_by("sigint", 255),  # the terminal's interrupt stays a Ctrl+Break
    "ignored_signals": ignored_signals,
    "wayland_compositor_lost": wayland_compositor_lost,
}


def main():
    args = H.scenario_arguments(__doc__, SCENARIOS, ("Xvfb", "xdotool", "xwd"))
    if args is None:
        return 2
    env = SC.Env(args)
    return H.run_scenarios(args.names or list(SCENARIOS), lambda name: SCENARIOS[name](env, name))


if __name__ == "__main__":
    sys.exit(main())
