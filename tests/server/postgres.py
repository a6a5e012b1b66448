"""A throwaway PostgreSQL for the server's tests: Debian's postgresql package,
initdb in a temporary folder, listening only on a Unix socket there, run as an
unprivileged user (root may not run it: as root the folder goes to `nobody`),
stopped by its PID.

    with Postgres() as pg:      # raises Unavailable when it cannot start
        pg.url                  # postgresql:///postgres?host=...&user=kelpin

As a wrapper for a test program: postgres.py -- PROGRAM ARGS... runs PROGRAM
with KELPIN_TEST_PG set to the URL (unset, with one line saying why, where
PostgreSQL cannot start).
"""

import glob
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Unavailable(Exception):
    pass


def _bindir():
    for d in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if os.path.exists(os.path.join(d, "postgres")):
            return d
    raise Unavailable("PostgreSQL is not installed (Debian's postgresql package)")


class Postgres:
    def __init__(self):
        self.bindir = _bindir()
        self.root = tempfile.mkdtemp(prefix="kelpin-pg-")
        self.data = os.path.join(self.root, "data")
        self.sock = self.root
        self.proc = None
        self.user = None
        if os.geteuid() == 0:
            try:
                self.user = pwd.getpwnam("nobody")
            except KeyError:
                raise Unavailable("running as root and there is no user nobody to run PostgreSQL as")
            os.chown(self.root, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.root, 0o755)
        self.url = f"postgresql:///postgres?host={self.sock}&user=kelpin"

    def _demote(self):
        if self.user is not None:
            os.setgid(self.user.pw_gid)
            os.setgroups([])
            os.setuid(self.user.pw_uid)

    def _run(self, args):
        return subprocess.run(args, preexec_fn=self._demote, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, cwd=self.root)

    def init(self):
        r = self._run([os.path.join(self.bindir, "initdb"), "-D", self.data, "-U", "kelpin", "-A", "trust",
                       "--no-sync", "-E", "UTF8", "--locale=C"])
        if r.returncode != 0:
            raise Unavailable("initdb failed: " + r.stdout.strip().splitlines()[-1] if r.stdout else "initdb failed")

    def start(self):
        log = open(os.path.join(self.root, "postgres.log"), "a")
        self.proc = subprocess.Popen(
            [os.path.join(self.bindir, "postgres"), "-D", self.data, "-k", self.sock, "-c", "listen_addresses=",
             "-c", "max_connections=200", "-c", "shared_buffers=64MB"],
            preexec_fn=self._demote, stdout=log, stderr=log, cwd=self.root)
        deadline = time.monotonic() + 30
        sock = os.path.join(self.sock, ".s.PGSQL.5432")
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Unavailable("postgres exited at start: " + self.log_tail())
            if os.path.exists(sock):
                r = subprocess.run([os.path.join(self.bindir, "pg_isready"), "-h", self.sock, "-U", "kelpin"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if r.returncode == 0:
                    return
            time.sleep(0.05)
        self.stop()
        raise Unavailable("postgres did not start in 30 s")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)  # fast shutdown
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def log_tail(self):
        try:
            with open(os.path.join(self.root, "postgres.log")) as f:
                return " | ".join(f.read().strip().splitlines()[-3:])
        except OSError:
            return ""

    def __enter__(self):
        try:
            self.init()
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def __exit__(self, *exc):
        self.close()


def main():
    args = sys.argv[1:]
    if args and args[0] == "--":
        args = args[1:]
    env = dict(os.environ)
    try:
        with Postgres() as pg:
            env["KELPIN_TEST_PG"] = pg.url
            return subprocess.run(args, env=env).returncode
    except Unavailable as e:
        print(f"PostgreSQL cannot start here ({e}): its tests are skipped", flush=True)
        env.pop("KELPIN_TEST_PG", None)
        return subprocess.run(args, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
