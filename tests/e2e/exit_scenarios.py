#!/usr/bin/python3
"""The run-time errors a player can end the real game with: one scenario each.

  exit_scenarios.py --kelpin build/kelpin --sheet build/Kelpin.ima --artifacts build/e2e-artifacts NAME...

Each ends with "Runtime error NNN at SSSS:OOOO." on standard output, nothing on
standard error, and NNN as the exit code: at the start, from the chip sheet or
the open files' limit; at the save of a name, after a round played to its end,
from the Top Ten's file, the limit or a full disk, the old table kept. (A
missing and a cut sheet, 2 and 100, are scenarios.py's exit_no_sheet and
exit_truncated_sheet.)
"""

import os
import resource
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import scenarios as SC  # noqa: E402
import signal_scenarios as SG  # noqa: E402
from harness import Failure, Skip  # noqa: E402


def link_loop(folder):
    os.symlink("loop-b", os.path.join(folder, "loop-a"))
    os.symlink("loop-a", os.path.join(folder, "loop-b"))
    os.symlink("loop-a", os.path.join(folder, "Kelpin.ima"))


def read_only_top_ten(folder):
    os.chmod(os.path.join(folder, "Kelpin.hsc"), 0o444)


# Root writes any file; without the capabilities that let it, root is held to
# a file's mode like its owner, as a player is.
AS_PLAYER = ("setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--") if os.geteuid() == 0 else ()

# name: (when, exit code, the session's set-up). Open files: the game holds
# standard input, output and error and two connections to the X server; five
# leave none for the sheet. The gamepads' watch for pads that come and go
# (SDL's, two sockets here) opens with the window, before the sheet is read:
# eight leave none for the save's second file.
EXITS = {
    "exit_sheet_link_loop": ("start", 3, dict(copy_sheet=False, prepare=link_loop)),
    "exit_sheet_too_many_files": ("start", 4, dict(limits={resource.RLIMIT_NOFILE: 5})),
    "exit_sheet_is_a_folder": ("start", 5, dict(copy_sheet=False,
                                                prepare=lambda f: os.mkdir(os.path.join(f, "Kelpin.ima")))),
    "exit_save_too_many_files": ("save", 4, dict(limits={resource.RLIMIT_NOFILE: 8})),
    "exit_save_top_ten_read_only": ("save", 5, dict(prepare=read_only_top_ten, wrapper=AS_PLAYER)),
    # A disk that takes no more: writes past 64 bytes fail (EFBIG, as ENOSPC
    # on a full disk), with SIGXFSZ ignored so that the write reports it.
    "exit_save_disk_full": ("save", 101, dict(limits={resource.RLIMIT_FSIZE: 64},
                                              signals={signal.SIGXFSZ: signal.SIG_IGN})),
}


def run(env, name):
    when, code, setup = EXITS[name]
    wrapper = setup.get("wrapper")
    if wrapper and (not shutil.which(wrapper[0]) or subprocess.run([*wrapper, "true"], capture_output=True).returncode):
        raise Skip("cannot drop root's capabilities with setpriv here")
    table = SC.hsc_bytes(SG.LOW_TABLE)
    with SC.Game(env, name, files={"Kelpin.hsc": table}, **setup) as g:
        if when == "save":
            g.table = list(SG.LOW_TABLE)
            SG.reach_name_entry(g)
            g.s.type("Voll")
            g.s.key("Return")
        g.s.expect_exit(code, stdout_pattern=SC.RUNTIME_ERROR % code)
        if g.s.file("Kelpin.hsc") != table:
            raise Failure("expected the old Top Ten to be kept as it was; got %r" % g.s.file("Kelpin.hsc"))
        strays = [n for n in os.listdir(g.s.folder) if n.endswith(".tmp")]
        if strays:
            raise Failure("expected no temporary file left; found %s" % strays)


def main():
    args = H.scenario_arguments(__doc__, EXITS, ("Xvfb", "xdotool", "xwd"))
    if args is None:
        return 2
    env = SC.Env(args)
    return H.run_scenarios(args.names or list(EXITS), lambda name: run(env, name))


if __name__ == "__main__":
    sys.exit(main())
