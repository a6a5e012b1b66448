#!/usr/bin/env python3
"""Both packages installed into a pristine Debian root, as a user of the
distribution gets them.

mmdebstrap makes a root of this machine's Debian (its suite, its apt sources)
holding only apt and systemd, and installs the two packages `make package`
built into it, their dependencies resolved there by apt. Then:

  - both packages are installed, and the server's unit enabled by its own
    maintainer script;
  - `systemd-analyze verify` says nothing about the unit, and
    `systemd-analyze security` rates its exposure at most 2.0;
  - the game's command answers --version and starts the game, which ends
    with its one line where there is no display;
  - the server started as the unit's command line starts it (its own user,
    its state folder, the test's notify socket, another port) tells READY=1,
    serves its page and its health answer, and at SIGTERM tells STOPPING=1
    and exits 0.

  test_debian_root.py --debs BUILD_DEB --version X.Y.Z

Exit status 77 (skipped) when mmdebstrap is missing, the test is not run as
root (it makes the root and runs programs in it with chroot), or `make
package` has not built the two packages of this version.
"""

import argparse
import glob
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SKIP = 77
GUARD = 60  # seconds before a hung program is killed; never an assertion
BUILD_GUARD = 900  # making the root downloads and installs some hundred packages
UNIT = "kelpin-server.service"
SERVICE_USER = 61234  # a user no account has, as a dynamic user is
NO_DISPLAY_LINE = "kelpin: cannot start the 640x480 16-colour display"
OPTS = None
ROOT = None
SBIN = "/usr/sbin:/usr/bin:/sbin:/bin"  # chroot and mount, wherever PATH leaves them out


def chroot(*args, user=None, env=None, **kw):
    command = [shutil.which("chroot", path=SBIN)] + ([f"--userspec={user}:{user}"] if user is not None else []) + [ROOT, *args]
    return subprocess.run(command, env=env or {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8"},
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=GUARD, **kw)


def unit_command():
    """The unit's ExecStart, as its words."""
    with open(os.path.join(ROOT, "usr/lib/systemd/system", UNIT), encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    return shlex.split(re.search(r"^ExecStart=(.*)$", text, re.M).group(1))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_root():
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="kelpin-debian-root-")
    sources = [p for p in ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list") if os.path.isfile(p)]
    suite = subprocess.run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"], stdout=subprocess.PIPE,
                           text=True).stdout.strip() or "bookworm"
    command = ["mmdebstrap", "--quiet", "--mode=root", "--variant=apt", "--include=systemd",
               "--hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount"]
    command += [f"--include={os.path.abspath(deb)}" for deb in OPTS.packages]
    command += [suite, ROOT] + sources[:1]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=BUILD_GUARD)
    if run.returncode != 0:
        sys.exit(f"mmdebstrap failed:\n{run.stdout}")
    # /proc for the programs that read it (the server's workers, systemd-analyze).
    subprocess.run([shutil.which("mount", path=SBIN), "-t", "proc", "proc", os.path.join(ROOT, "proc")], check=True)


def remove_root():
    subprocess.run([shutil.which("umount", path=SBIN), os.path.join(ROOT, "proc")], stderr=subprocess.DEVNULL)
    shutil.rmtree(ROOT, ignore_errors=True)


class DebianRoot(unittest.TestCase):
    def test_both_packages_are_installed_and_the_unit_enabled(self):
        run = chroot("dpkg-query", "-W", "-f", "${Package} ${Version} ${db:Status-Abbrev}\n", "kelpin", "kelpin-server")
        self.assertEqual(run.stdout, f"kelpin {OPTS.version} ii \nkelpin-server {OPTS.version} ii \n", run.stderr)
        wanted = os.path.join(ROOT, "etc/systemd/system/multi-user.target.wants", UNIT)
        self.assertTrue(os.path.islink(wanted), "the package did not enable its unit")
        self.assertEqual(os.path.basename(os.readlink(wanted)), UNIT)

    def test_systemd_finds_nothing_to_say_about_the_unit_and_rates_it_safe(self):
        run = chroot("systemd-analyze", "verify", UNIT)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))
        run = chroot("systemd-analyze", "security", "--offline=true", "--no-pager", UNIT)
        self.assertEqual(run.returncode, 0, run.stderr)
        level = re.search(r"Overall exposure level for kelpin-server\.service: (\d+\.\d+)", run.stdout)
        self.assertIsNotNone(level, run.stdout)
        print(f"systemd-analyze security: {level.group(1)}")
        self.assertLessEqual(float(level.group(1)), 2.0, run.stdout)

    def test_the_game_runs_from_its_command(self):
        run = chroot("/usr/games/kelpin", "--version")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.startswith(f"kelpin {OPTS.version}\n"), run.stdout)
        # No display: the launcher makes the data folder, and the game it
        # starts, every library found, ends with its one line.
        os.makedirs(os.path.join(ROOT, "home/player"), exist_ok=True)
        run = chroot("/usr/games/kelpin", env={"PATH": "/usr/games:/usr/bin:/bin", "HOME": "/home/player"})
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stderr.startswith(NO_DISPLAY_LINE), run.stderr)
        self.assertTrue(os.path.isfile(os.path.join(ROOT, "home/player/.local/share/kelpin/Kelpin.ima")))

    def test_the_server_starts_as_its_unit_starts_it(self):
        command = unit_command()
        self.assertEqual(command[0], "/usr/libexec/kelpin-server/kelpin-server")
        port = free_port()
        command[command.index("--port") + 1] = str(port)
        # The state folder systemd makes for the unit's user, its working folder.
        state = os.path.join(ROOT, "var/lib/kelpin-server")
        os.makedirs(state, mode=0o700, exist_ok=True)
        os.chown(state, SERVICE_USER, SERVICE_USER)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(os.path.join(ROOT, "run/kelpin-notify"))
        os.chmod(os.path.join(ROOT, "run/kelpin-notify"), 0o666)
        notify.settimeout(GUARD)
        server = subprocess.Popen(
            [shutil.which("chroot", path=SBIN), f"--userspec={SERVICE_USER}:{SERVICE_USER}", ROOT, "sh", "-c",
             'cd /var/lib/kelpin-server && umask 077 && exec "$@"', "sh", *command],
            env={"PATH": "/usr/bin:/bin", "NOTIFY_SOCKET": "/run/kelpin-notify", "LC_ALL": "C.UTF-8"},
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            try:
                ready = notify.recv(4096).decode()
            except socket.timeout:
                server.kill()
                self.fail(f"no READY=1 from the server: {server.communicate()}")
            self.assertIn("READY=1", ready.splitlines())
            base = f"http://127.0.0.1:{port}"
            with urllib.request.urlopen(base + "/", timeout=GUARD) as answer:
                self.assertEqual(answer.status, 200)
                self.assertIn(b'<meta name="kelpin-world"', answer.read())
            with urllib.request.urlopen(base + "/api/health", timeout=GUARD) as answer:
                self.assertEqual(answer.status, 200)
            self.assertTrue(os.path.isfile(os.path.join(state, "world.db")), os.listdir(state))
            self.assertEqual(os.stat(os.path.join(state, "world.db")).st_uid, SERVICE_USER)
            server.terminate()
            self.assertIn("STOPPING=1", notify.recv(4096).decode().splitlines())
            out, err = server.communicate(timeout=GUARD)
            self.assertEqual(server.returncode, 0, err)
            self.assertEqual(err, "")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
            notify.close()


def main():
    global OPTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--debs", required=True)
    parser.add_argument("--version", required=True)
    OPTS, rest = parser.parse_known_args()
    OPTS.packages = [p for name in ("kelpin", "kelpin-server")
                     for p in glob.glob(os.path.join(OPTS.debs, f"{name}_{OPTS.version}_*.deb"))]
    missing = [t for t in ("mmdebstrap", "chroot", "mount") if shutil.which(t, path=SBIN) is None]
    if missing:
        print(f"skipped: not installed: {' '.join(missing)} (scripts/install-deps)")
        return SKIP
    if os.geteuid() != 0:
        print("skipped: making a Debian root and running programs in it needs root")
        return SKIP
    if len(OPTS.packages) != 2:
        print(f"skipped: no kelpin and kelpin-server {OPTS.version} in {OPTS.debs} (make package builds them)")
        return SKIP
    started = time.monotonic()
    make_root()
    print(f"the root made in {time.monotonic() - started:.0f} s")
    try:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(DebianRoot)
        if rest:
            suite = unittest.TestSuite(t for t in suite if any(name in t.id() for name in rest))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        remove_root()


if __name__ == "__main__":
    sys.exit(main())
