#!/usr/bin/python3
"""The command line of recorded rounds as a person uses it, with no display.

  verify_cli.py KELPIN KELPIN_EXAMPLE_ROUND

Real rounds from the headless player; then --verify of a file whose last round
is cut, --verify=FILE and --save-table's failures, and a deal code with control
characters or a wrong check.
"""

import os
import subprocess
import sys
import tempfile


def run(args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_DATA_HOME"] = os.path.join(cwd, "no-data")
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def check(what, ok, got):
    if not ok:
        raise SystemExit("FAIL %s: got %r" % (what, got))


def main():
    kelpin, example = (os.path.abspath(p) for p in sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="kelpin-verify-cli-") as d:
        for name, seed in (("a.round", "1"), ("b.round", "2")):
            subprocess.run([example, name, seed], cwd=d, check=True, timeout=120)
        with open(os.path.join(d, "a.round"), "rb") as f:
            a = f.read()
        with open(os.path.join(d, "b.round"), "rb") as f:
            b = f.read()
        with open(os.path.join(d, "cut.round"), "wb") as f:
            f.write(a + b + a[: len(a) // 2])

        # Every whole round before a cut one gets its line; then the cut one its own.
        code, out, err = run([kelpin, "--verify", "cut.round"], d)
        lines = out.splitlines()
        check("three lines for two whole rounds and a cut one, exit 65", code == 65 and len(lines) == 3, (code, out))
        check("the whole rounds play back", lines[0].startswith("cut.round round 1: deal ")
              and lines[0].endswith("plays back") and lines[1].startswith("cut.round round 2: ")
              and lines[1].endswith("plays back"), lines)
        check("the cut round named", lines[2] == "cut.round: round 3: the recording is cut short", lines[2])

        # --opt=VALUE is --opt VALUE; a table that cannot be written has its own exit.
        code, out, err = run([kelpin, "--verify=a.round", "--save-table=saved.hsc"], d)
        check("--verify=FILE --save-table=FILE", code == 0 and out.endswith("plays back\n")
              and os.path.exists(os.path.join(d, "saved.hsc")), (code, out, err))
        code, out, err = run([kelpin, "--verify", "a.round", "--save-table", "no/such/folder/t.hsc"], d)
        check("--save-table into no folder: exit 73 and a line", code == 73 and err.startswith("kelpin: cannot write")
              and err.count("\n") == 1, (code, err))
        with open(os.path.join(d, "other.round"), "wb") as f:
            f.write(b"not a round")
        code, out, err = run([kelpin, "--verify", "other.round", "--save-table", "t.hsc"], d)
        check("no round saved a table: the verification's own exit, and a line", code == 65
              and "no Top Ten to write" in err and not os.path.exists(os.path.join(d, "t.hsc")), (code, err))

        # What a person typed is echoed with its control characters escaped.
        code, out, err = run([kelpin, "--deal", "D52N\n\x1b[2JYY"], d)
        check("a deal code with control characters", code == 64 and err.count("\n") == 1
              and '"D52N\\n\\x1b[2JYY" is no deal code' in err, (code, err))
        code, out, err = run([kelpin, "--deal=D52N-YX"], d)
        check("a deal code whose check alone is wrong", code == 64 and "D52N-YY has the right one" in err, (code, err))

    print("verify_cli: all passed")


if __name__ == "__main__":
    main()
