"""kelpin-server played over HTTP, as a page or a player's script would: a real
server process on 127.0.0.1, real recordings of whole rounds (made by
kelpin_make_rounds, which plays them headlessly), SQLite in a temporary
folder or a PostgreSQL the test starts itself (postgres.py).

    server_api.py --server BIN --make-rounds BIN SCENARIO
"""

import argparse
import http.client
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postgres  # noqa: E402

SKIP = 77


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


class Server:
    """One kelpin-server process; stopped by its PID."""

    def __init__(self, binary, db, extra=(), web=None):
        self.binary, self.db, self.extra, self.web = binary, db, list(extra), web
        self.proc = None
        self.port = None

    def start(self):
        args = [self.binary, "--port", "0", "--db", self.db, "--workers", "2", "--threads", "4"] + self.extra
        if self.web:
            args += ["--web", self.web]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if "listening on http://127.0.0.1:" not in line:
            err = self.proc.stderr.read() if self.proc.poll() is not None else ""
            raise Fail(f"the server did not start: {line!r} {err!r}")
        self.port = int(line.rsplit(":", 1)[1].strip().strip("/"))
        return self

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise Fail("the server did not stop on SIGTERM within 15 s")

    def request(self, method, path, body=None, headers=None, timeout=20):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            data = r.read()
            return r.status, data, dict(r.getheaders())
        finally:
            c.close()

    def json(self, method, path, body=None):
        status, data, headers = self.request(method, path, body)
        try:
            return status, json.loads(data)
        except ValueError:
            raise Fail(f"{method} {path}: {status} with a body that is no JSON: {data[:200]!r}")

    def send(self, recording, name, extra=""):
        q = "name=" + urllib.parse.quote(name) + extra
        return self.json("POST", "/api/rounds?" + q, recording)

    def board(self, code):
        status, body = self.json("GET", f"/api/deals/{code}/top")
        check(status == 200, f"board of {code}: {status} {body}")
        return body["top"]


class Rounds:
    """Recordings of whole rounds, with what the headless player reached."""

    def __init__(self, make_rounds, folder, count):
        r = subprocess.run([make_rounds, folder, str(count)], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise Fail("kelpin_make_rounds failed: " + r.stderr)
        with open(os.path.join(folder, "manifest-0.json")) as f:
            self.all = json.load(f)
        with open(os.path.join(folder, "relabelled.json")) as f:
            self.relabelled = json.load(f)
        for r in self.all + self.relabelled:
            with open(os.path.join(folder, r["file"]), "rb") as f:
                r["bytes"] = f.read()
        self.complete = [r for r in self.all if r["complete"]]
        self.unfinished = [r for r in self.all if not r["complete"]]


# --- scenarios ----------------------------------------------------------------


def api_round_trip(server, rounds):
    """A round goes on its deal's board with the score the replay reached."""
    r = rounds.complete[0]
    status, body = server.send(r["bytes"], "Jürgen")
    check(status == 200, f"first send: {status} {body}")
    check(body["deal"] == r["deal"] and body["score"] == r["score"], f"answer {body} for {r['deal']} {r['score']}")
    check(body["place"] == 1 and body["best"] == r["score"], f"answer {body}")
    top = server.board(r["deal"])
    check([(t["rank"], t["name"], t["score"]) for t in top] == [(1, "Jürgen", r["score"])], f"board {top}")
    check(top[0]["when"].endswith("Z"), f"when {top[0]}")
    # The same recording again: the same answer, nothing changes.
    status2, body2 = server.send(r["bytes"], "Jürgen")
    check((status2, body2) == (status, body), f"again: {status2} {body2}")
    check(len(server.board(r["deal"])) == 1, "sending again added an entry")
    # Under another name it is refused.
    status3, body3 = server.send(r["bytes"], "Someone Else")
    check(status3 == 409 and "error" in body3, f"another name: {status3} {body3}")
    # Spelled otherwise, it is the same name: the same answer.
    status4, body4 = server.send(r["bytes"], "  JÜRGEN\u00a0")
    check(status4 == 200 and body4["best"] == body["best"], f"the same name spelled otherwise: {status4} {body4}")
    check([t["name"] for t in server.board(r["deal"])] == ["Jürgen"], "a name spelled otherwise made an entry")
    # A lower code spelling finds the same board.
    check(server.board(r["deal"].lower()) == top, "the code in lower case names another board")
    status, daily = server.json("GET", "/api/daily")
    check(status == 200 and len(daily["deal"]) == 7 and isinstance(daily["top"], list) and "date" in daily,
          f"daily {status} {daily}")


def relabelled_copies(server, rounds):
    """Copies of one round whose files differ only where the replay reads
    nothing, or in their labels: never a new round under a new name."""
    original = rounds.complete[0]
    check(original["file"] == "round-0.krec", f"the copies are of round-0, not {original['file']}")
    status, first = server.send(original["bytes"], "Jürgen")
    check(status == 200, f"the original: {status} {first}")
    seen = []
    for k, copy in enumerate(rounds.relabelled):
        check(copy["bytes"] != original["bytes"] or copy["what"] == "version 1.0.0", f"{copy['what']}: no change")
        status, body = server.send(copy["bytes"], f"Copy {k}")
        check(status in (409, 422) and "error" in body, f"a copy ({copy['what']}) under a new name: {status} {body}")
        # Refused saying why: the versions it takes, or the sheet.
        why = {"version test": ["plays back rounds of", "1.0.0"], "the sheet's hash": ["another chip sheet"]}
        check(all(w in body["error"] for w in why.get(copy["what"], [])), f"a copy ({copy['what']}): {body}")
        status2, body2 = server.send(copy["bytes"], "Jürgen")
        check(status2 == 422 or (status2, body2) == (200, first),
              f"a copy ({copy['what']}) under the round's own name: {status2} {body2}")
        seen.append(f"{copy['what']}: {status}")
    check([t["name"] for t in server.board(original["deal"])] == ["Jürgen"],
          f"the copies made entries: {server.board(original['deal'])}")
    print("copies of one round under new names: " + "; ".join(seen))


def verify_file(kelpin, data):
    """`kelpin --verify` on a file of these bytes, as a player runs it on a download."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "entry.round")
        with open(path, "wb") as f:
            f.write(data)
        return subprocess.run([kelpin, "--verify", path], capture_output=True, text=True, timeout=30)


def downloads(server, rounds, kelpin):
    """Every entry's recording is served for anyone to watch and check:
    `kelpin --verify` on the file says the score the board shows."""
    r = rounds.complete[5]
    status, body = server.send(r["bytes"], "Jürgen Ü")
    check(status == 200, f"{status} {body}")
    entry = next(t for t in server.board(r["deal"]) if t["name"] == "Jürgen Ü")
    check(entry["recording"] == "/api/rounds/" + entry["round"], f"the entry's link: {entry}")
    status, data, headers = server.request("GET", entry["recording"])
    check(status == 200 and data == r["bytes"], f"the recording served: {status} {len(data)} bytes")
    check(headers.get("Content-Type") == "application/octet-stream", f"{headers}")
    want = f"{r['deal']}-{entry['rank']}-J%C3%BCrgen%20%C3%9C.round"
    disposition = headers.get("Content-Disposition", "")
    check(f"filename*=UTF-8''{want}" in disposition and
          f'filename="{r["deal"]}-{entry["rank"]}-J__rgen___.round"' in disposition, f"named {disposition!r}")
    out = verify_file(kelpin, data)
    check(out.returncode == 0 and f"score {entry['score']}," in out.stdout and "plays back" in out.stdout,
          f"kelpin --verify on the downloaded entry: {out.returncode} {out.stdout!r} {out.stderr!r}")
    for path, want in [("/api/rounds/" + "0" * 64, 404), ("/api/rounds/xyz", 404), ("/api/rounds/", 404)]:
        status, _, _ = server.request("GET", path)
        check(status == want, f"GET {path}: {status}, wanted {want}")
    status, _, _ = server.request("POST", entry["recording"], b"x")
    check(status == 405, f"POST to a recording: {status}")


def hostile(server, rounds):
    """Requests a player's client never sends: each refused with its reason."""
    good = rounds.complete[1]
    changed = bytearray(good["bytes"])
    changed[len(changed) // 2] ^= 0x01
    unfinished = rounds.unfinished[0]["bytes"]
    cases = [
        ("forged score in the query", good["bytes"], "Forger", "&score=99999", 200),
        ("a changed recording", bytes(changed), "Changer", "", 422),
        ("a truncated recording", good["bytes"][: len(good["bytes"]) // 2], "Cutter", "", 422),
        ("no recording at all", b"GIF89a" + bytes(200), "Picture", "", 422),
        ("random bytes", random.Random(7).randbytes(1500), "Noise", "", 422),
        ("an empty body", b"", "Nobody", "", 400),
        ("a round that did not end", unfinished, "Quitter", "", 422),
        ("a body larger than any round", good["bytes"] + bytes(5000), "Bloat", "", 413),
        ("an empty name", good["bytes"], "", "", 400),
        ("a name of white space alone", good["bytes"], " \u00a0\u3000 ", "", 400),
        ("a name of 18 characters", good["bytes"], "x" * 18, "", 400),
        ("a control character", good["bytes"], "a\tb", "", 400),
        ("a character code page 437 lacks", good["bytes"], "Euro€", "", 400),
        ("markup", rounds.complete[2]["bytes"], "<img src=x onerror=alert(1)>"[:17], "", 200),
    ]
    for what, body, name, extra, want in cases:
        status, answer = server.send(body, name, extra)
        check(status == want and (("error" in answer) == (want != 200)), f"{what}: {status} {answer}")
        if what.startswith("forged"):
            check(answer["score"] == good["score"], f"the forged score counted: {answer}")
    top = server.board(rounds.complete[2]["deal"])
    check(top[0]["name"] == "<img src=x onerro", f"the name is not kept as text: {top}")
    status, _, headers = server.request("GET", "/api/deals/AAAA-AA/top")
    check(status == 404, f"a code that names no deal: {status}")
    check(headers.get("Content-Type", "").startswith("application/json"), f"{headers}")
    for method, path, want in [("GET", "/api/rounds", 405), ("DELETE", "/api/daily", 405),
                               ("GET", "/api/nothing", 404), ("GET", "/../../etc/passwd", 404),
                               ("GET", "/%2e%2e/%2e%2e/etc/passwd", 404), ("GET", "/.hidden", 404)]:
        status, _, _ = server.request(method, path)
        check(status == want, f"{method} {path}: {status}, wanted {want}")


def workers(server):
    """The server's replaying workers: its child processes."""
    pids = []
    for task in os.listdir(f"/proc/{server.proc.pid}/task"):
        with open(f"/proc/{server.proc.pid}/task/{task}/children") as f:
            pids += [int(p) for p in f.read().split()]
    return pids


def worker_killed_while_idle(server, rounds):
    """A worker killed while it waits for work (by an operator, the kernel's
    out-of-memory killer) costs no player a round: the next one goes to a new
    worker and is accepted."""
    first, second = rounds.complete[6], rounds.complete[7]
    status, body = server.send(first["bytes"], "Before")
    check(status == 200, f"the first round: {status} {body}")
    idle = workers(server)
    check(idle, "the server has no replaying worker after a round")
    for pid in idle:
        os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(open(f"/proc/{p}/stat").read().split()[2] != "Z" for p in idle
                                              if os.path.exists(f"/proc/{p}/stat")):
        time.sleep(0.01)
    status, body = server.send(second["bytes"], "After")
    check(status == 200 and body["score"] == second["score"], f"the round after the workers were killed: {status} {body}")


def refuses_to_start(args, db, demote=None):
    """A server started on a database it cannot write stops at once: one line
    on standard error and exit status 1, never listening."""
    try:
        r = subprocess.run([args.server, "--port", "0", "--db", db], capture_output=True, text=True, timeout=10,
                           preexec_fn=demote)
    except subprocess.TimeoutExpired as e:  # run() has killed it
        raise Fail(f"the server started on a database it cannot write and ran on: {e.stdout!r}")
    lines = r.stderr.splitlines()
    check(r.returncode == 1 and r.stdout == "" and len(lines) == 1 and "read-only" in lines[0],
          f"started on a database it cannot write: {r.returncode} {r.stdout!r} {r.stderr!r}")


def read_only_sqlite(args, work):
    """The SQLite file of a server that ran before, made read-only (for root,
    who may write any file, the server runs as nobody)."""
    folder = os.path.join(work, "read-only")
    os.mkdir(folder)
    os.chmod(work, 0o755)
    os.chmod(folder, 0o1777)
    db = "sqlite:" + os.path.join(folder, "world.db")
    Server(args.server, db).start().stop()
    os.chmod(os.path.join(folder, "world.db"), 0o444)
    demote = None
    if os.geteuid() == 0:
        import pwd
        nobody = pwd.getpwnam("nobody")

        def demote():
            os.setgid(nobody.pw_gid)
            os.setgroups([])
            os.setuid(nobody.pw_uid)
    refuses_to_start(args, db, demote)


def metric(text, name):
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    raise Fail(f"no {name} in the metrics:\n{text}")


def operations(args, db, rounds):
    """What an operator's tools see: systemd told READY=1 once the server
    listens and STOPPING=1 as it stops (to a socket by path and by abstract
    name), the health answer, and the metrics counting what players met."""
    import socket
    folder = tempfile.mkdtemp(prefix="kelpin-notify-")
    try:
        for name in (os.path.join(folder, "notify"), "@kelpin-test-notify-%d" % os.getpid()):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind("\0" + name[1:] if name.startswith("@") else name)
            sock.settimeout(10)
            env = dict(os.environ, NOTIFY_SOCKET=name)
            proc = subprocess.Popen([args.server, "--port", "0", "--db", db, "--workers", "1",
                                     "--metrics-listen", "127.0.0.1:0"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            try:
                listening, metrics = proc.stdout.readline(), proc.stdout.readline()
                check("listening on" in listening and "/metrics" in metrics, f"{listening!r} {metrics!r}")
                ready = sock.recv(4096).decode()
                check("READY=1" in ready.split("\n"), f"told {ready!r} at start")
                server = Server(args.server, db)
                server.proc, server.port = proc, int(listening.rsplit(":", 1)[1].strip().strip("/"))
                status, body = server.json("GET", "/api/health")
                check(status == 200 and body == {"status": "ok"}, f"health {status} {body}")
                r = rounds.complete[0]
                check(server.send(r["bytes"], "Metric")[0] == 200, "a round was refused")
                check(server.send(b"no round", "Metric")[0] == 422, "junk was not refused")
                host_port = metrics.split("http://")[1].split("/")[0]
                c = http.client.HTTPConnection(*host_port.split(":"), timeout=10)
                c.request("GET", "/metrics")
                answer = c.getresponse()
                text = answer.read().decode()
                check(answer.status == 200 and answer.getheader("Content-Type").startswith("text/plain"),
                      f"metrics {answer.status} {answer.getheaders()}")
                check(metric(text, "kelpin_rounds_accepted_total") == 1
                      and metric(text, 'kelpin_rounds_refused_total{reason="not_verified"}') == 1
                      and metric(text, "kelpin_replay_seconds_count") == 2
                      and metric(text, "kelpin_commit_seconds_count") >= 1
                      and metric(text, "kelpin_replay_queue_depth") == 0
                      and "# TYPE kelpin_replay_seconds histogram" in text, f"metrics:\n{text}")
                proc.send_signal(signal.SIGTERM)
                stopping = sock.recv(4096).decode()
                check("STOPPING=1" in stopping.split("\n"), f"told {stopping!r} at SIGTERM")
                check(proc.wait(timeout=15) == 0, "the server did not stop cleanly")
                err = proc.stderr.read()
                check("refused a round (422)" in err, f"the refusal is not on standard error: {err!r}")
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                sock.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def flood(server, rounds):
    """A flood of rounds from one address: 429 past the limit (5 a minute here)."""
    r = rounds.complete[3]
    statuses = [server.send(r["bytes"], "Flood")[0] for _ in range(8)]
    check(statuses[:5] == [200] * 5 and statuses[5:] == [429] * 3, f"statuses {statuses}")
    status, _, headers = server.request("POST", "/api/rounds?name=Flood", r["bytes"])
    check(status == 429 and headers.get("Retry-After") == "60", f"{status} {headers}")


def flood_behind_a_proxy(server, rounds):
    """Behind a proxy the limit counts the address the proxy saw (the last one
    it appended), not the proxy's own, nor what the client wrote before it."""
    r = rounds.complete[3]

    def send(forwarded):
        return server.request("POST", "/api/rounds?name=Flood", r["bytes"], {"X-Forwarded-For": forwarded})[0]

    statuses = [send(f"10.9.9.{i}, 203.0.113.7") for i in range(7)]
    check(statuses == [200] * 5 + [429] * 2, f"one player behind the proxy: {statuses}")
    check(send("203.0.113.8") == 200, "another player behind the same proxy was refused")
    # IPv6 addresses count by their /64.
    statuses = [send(f"2001:db8:1:2::{i:x}") for i in range(1, 8)]
    check(statuses == [200] * 5 + [429] * 2, f"one /64 behind the proxy: {statuses}")
    check(send("2001:db8:1:3::1") == 200, "another /64 was refused")


def load(server, rounds, seconds, accepted, threads=6, stop=None):
    """Sends rounds from several threads; every 200 goes into `accepted`."""
    end = time.monotonic() + seconds
    lock = threading.Lock()
    others = {"statuses": {}}

    def one(k):
        i = k
        while time.monotonic() < end and not (stop and stop.is_set()):
            r = rounds.complete[i % len(rounds.complete)]
            i += threads
            name = "p" + r["deal"]
            try:
                status, body = server.send(r["bytes"], name)
            except (OSError, http.client.HTTPException, Fail):
                status, body = "gone", None
            with lock:
                others["statuses"][status] = others["statuses"].get(status, 0) + 1
                if status == 200:
                    accepted.append((r["deal"], name, body["score"]))

    ts = [threading.Thread(target=one, args=(k,)) for k in range(threads)]
    for t in ts:
        t.start()
    return ts, others


def every_accepted_round_is_on_its_board(server, accepted):
    check(accepted, "no round was accepted")
    boards = {}
    for deal, name, score in accepted:
        if deal not in boards:
            boards[deal] = {t["name"]: t["score"] for t in server.board(deal)}
        check(boards[deal].get(name, -1) >= score, f"{name} {score} on {deal} lost: {boards[deal]}")


def kill9(args, db, rounds):
    server = Server(args.server, db, ["--rounds-per-minute", "0", "--requests-per-minute", "0"]).start()
    accepted = []
    stop = threading.Event()
    ts, stats = load(server, rounds, 30, accepted, stop=stop)
    deadline = time.monotonic() + 20
    while len(accepted) < 200 and time.monotonic() < deadline:
        time.sleep(0.02)
    server.kill9()  # with rounds in flight: answered ones must be kept, the others may be lost
    stop.set()
    for t in ts:
        t.join()
    check(len(accepted) >= 50, f"only {len(accepted)} rounds accepted before the kill: {stats}")
    again = Server(args.server, db).start()
    try:
        every_accepted_round_is_on_its_board(again, accepted)
    finally:
        again.stop()
    print(f"{len(accepted)} rounds accepted before kill -9, all on their boards ({stats['statuses']})")


def postgres_restart(args, pg, rounds):
    server = Server(args.server, pg.url, ["--rounds-per-minute", "0", "--requests-per-minute", "0",
                                          "--board-cache", "0"]).start()
    try:
        accepted = []
        stop = threading.Event()
        ts, stats = load(server, rounds, 30, accepted, threads=4, stop=stop)
        time.sleep(0.5)
        pg.stop()
        time.sleep(0.3)
        status, body = server.json("GET", "/api/health")
        check(status == 503 and "error" in body, f"the health with PostgreSQL down: {status} {body}")
        status, body = server.json("GET", "/api/deals/" + rounds.complete[0]["deal"] + "/top")
        check(status == 503 and "error" in body, f"a board read with PostgreSQL down: {status} {body}")
        status, body = server.send(rounds.complete[0]["bytes"], "WhileDown")
        check(status == 503 and "error" in body, f"a round with PostgreSQL down: {status} {body}")
        pg.start()
        deadline = time.monotonic() + 20
        before = len(accepted)
        while len(accepted) < before + 20 and time.monotonic() < deadline:
            time.sleep(0.05)
        stop.set()
        for t in ts:
            t.join()
        check(len(accepted) >= before + 20, f"no rounds accepted after PostgreSQL came back: {stats}")
        status, body = server.json("GET", "/api/health")
        check(status == 200, f"the health with PostgreSQL back: {status} {body}")
        every_accepted_round_is_on_its_board(server, accepted)
        print(f"{len(accepted)} rounds accepted around a PostgreSQL restart, all kept ({stats['statuses']})")
    finally:
        server.stop()


def two_servers_one_postgres(args, pg, rounds):
    unlimited = ["--board-cache", "0", "--rounds-per-minute", "0", "--requests-per-minute", "0"]
    a = Server(args.server, pg.url, unlimited).start()
    b = Server(args.server, pg.url, unlimited).start()
    try:
        r = rounds.complete[4]
        status, body = a.send(r["bytes"], "On A")
        check(status == 200, f"{status} {body}")
        check("On A" in [t["name"] for t in b.board(r["deal"])], f"the round sent to A is not on B's board: {b.board(r['deal'])}")
        status, body = b.send(r["bytes"], "On B")
        check(status == 409, f"the round sent to A again through B, under another name: {status} {body}")
        race(a, b, rounds.complete[8:8 + RACES])
    finally:
        a.stop()
        b.stop()


RACES = 200


def race(a, b, fresh):
    """A fresh round sent to both servers at once under two names, again and
    again: the database takes it under one name, the other server answers 409,
    and both show the same boards."""
    check(len(fresh) == RACES, f"only {len(fresh)} fresh rounds for the race")
    wins = {"A": 0, "B": 0}
    for i, r in enumerate(fresh):
        gate = threading.Barrier(2)
        answers = {}

        def send(server, side):
            gate.wait()
            answers[side] = server.send(r["bytes"], f"{side} {i}")

        ts = [threading.Thread(target=send, args=(server, side)) for server, side in ((a, "A"), (b, "B"))]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        statuses = sorted(answers[side][0] for side in answers)
        check(statuses == [200, 409], f"try {i}: {answers}")
        winner = "A" if answers["A"][0] == 200 else "B"
        wins[winner] += 1
        top_a, top_b = a.board(r["deal"]), b.board(r["deal"])
        check(top_a == top_b, f"try {i}: the servers' boards differ: {top_a} {top_b}")
        names = [t["name"] for t in top_a]
        check(f"{winner} {i}" in names and f"{'B' if winner == 'A' else 'A'} {i}" not in names,
              f"try {i}: {winner} won, the board holds {names}")
    print(f"{RACES} races of one round to two servers: one 200 and one 409 each (won by A {wins['A']}, "
          f"by B {wins['B']}), the boards alike")


def page(args, db, rounds):
    """The page served by kelpin-server in headless Chromium: today's world ten
    beside the game, each name as text; a round of today's deal played in the
    page, sent from it with the name of its entry, and shown on the world board."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
    import cdp
    if not args.web or not os.path.exists(os.path.join(args.web, "index.html")) or not cdp.find_chromium():
        print("no built page or no chromium here: skipped")
        return SKIP
    server = Server(args.server, db, web=args.web).start()
    profile = tempfile.mkdtemp(prefix="kelpin-server-page-")
    browser = None
    try:
        # Today's deal, filled through the API with a name that is markup.
        status, daily = server.json("GET", "/api/daily")
        check(status == 200 and daily["top"] == [], f"daily {status} {daily}")
        browser = cdp.Browser(os.path.join(profile, "chromium"))
        tab = browser.new_tab()
        for domain in ("Page", "Runtime"):
            tab.send(domain + ".enable")
        tab.navigate(f"http://127.0.0.1:{server.port}/")
        shown = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            shown = tab.evaluate("(() => { const w = document.getElementById('world');"
                                 " return w && !w.hidden ? w.innerText : null; })()")
            if shown:
                break
            time.sleep(0.1)
        check(shown and "World Top Ten" in shown and daily["deal"] in shown, f"the world board is not shown: {shown!r}")
        # A round of another deal goes to that deal's board, not today's.
        status, body = server.send(rounds.complete[0]["bytes"], "<b>Bold</b>")
        check(status == 200, f"{status} {body}")
        tab.evaluate("kelpinWorld.refresh()")
        html = tab.evaluate("document.getElementById('world-top').innerHTML")
        check("<b>" not in html, f"a name became markup: {html}")
        offered = tab.evaluate(f"kelpinWorld.offer(new Uint8Array([1, 2, 3]), 'AAAA-AA', 'x')")
        check(offered is False, "the page offers to send a round of a deal that is not today's")
        offered = tab.evaluate(f"kelpinWorld.offer(new Uint8Array([1, 2, 3]), {json.dumps(daily['deal'])}, 'Ann')")
        check(offered is True, "the page does not offer to send a round of today's deal")
        tab.evaluate("document.querySelector('#world-send button').click()")
        note = ""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "Sending" in (note or "Sending"):
            note = tab.evaluate("document.getElementById('world-note').textContent")
            time.sleep(0.1)
        status, body = server.send(bytes([1, 2, 3]), "Ann")
        check(status == 422 and note == body["error"], f"a damaged round sent from the page: {note!r}, {body}")
        browser.close()
        browser = None
        page_round(args, server, daily["deal"])
    finally:
        if browser:
            browser.close()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


def page_round(args, server, code):
    """Today's deal played to its end in the page, by the e2e player, with an entry in the Top
    Ten; the page offers to send it with the entry's name, and the world board shows it."""
    import types
    import scenarios as SC
    import screen as S
    strategy = SC.finishing_strategy(code)
    check(strategy is not None, f"the test's player finds no way through today's deal {code}")
    env = types.SimpleNamespace(web_root=args.web, artifacts=args.artifacts or tempfile.gettempdir(),
                                screen=S.Screen(args.sheet))
    with SC.Game(env, "server_page_round", origin=f"http://127.0.0.1:{server.port}", url_query="#daily") as g:
        g.s.find_window()
        deal = g.wait_deal("today's deal %s" % code, like=SC.deal_of(code))
        played = SC.play_round(g, deal, refusals=False, strategy=strategy)
        check(played, f"the player got stuck on today's deal {code} in the page")
        score = played[1]
        table, place = SC.insert(g.table, "Ann", score)
        if place <= 10:
            SC.wait_entry_cursor(g, place)
            g.s.type("Ann")
            g.s.key("Return")
        g.s.wait_js("the offer to send the round of today's deal", "!document.getElementById('world-send').hidden")
        name = g.s.run_js("document.getElementById('world-name').value")
        check(name == ("Ann" if place <= 10 else ""), f"the offer's name is {name!r}, not the entry's")
        if place > 10:
            g.s.run_js("document.getElementById('world-name').value = 'Ann'")
        g.s.run_js("document.querySelector('#world-send button').click()")
        note = g.s.wait_js("the page's answer after sending", "document.getElementById('world-note').textContent",
                           lambda text: "Place" in (text or ""))
        check(note == f"Place 1 on the world board with {score} points.", f"the page says {note!r} after sending")
        status, board = server.json("GET", "/api/daily")
        check(status == 200 and [(e["name"], e["score"]) for e in board["top"]] == [("Ann", score)],
              f"today's board after the page's round: {board}")
        shown = g.s.run_js("document.getElementById('world-top').innerText")
        check("Ann" in shown and str(score) in shown, f"the world board beside the game shows {shown!r}")
        # The entry can be downloaded, and watched in the page's own watcher.
        entry = board["top"][0]
        link = g.s.run_js("(() => { const a = document.querySelector('#world-top li a');"
                          " return a ? [a.getAttribute('href'), a.download, a.textContent] : null; })()")
        want_file = f"{code}-1-Ann.round"
        check(link == ["api/rounds/" + entry["round"], want_file, "Download"], f"the entry's download link: {link}")
        status, data, _ = server.request("GET", "/" + link[0])
        check(status == 200 and data[:8] == b"KLPROUND", f"the download: {status} {data[:8]!r}")
        out = verify_file(args.kelpin, data)
        check(out.returncode == 0 and f"score {score}," in out.stdout,
              f"--verify on the downloaded entry: {out.returncode} {out.stdout!r}")
        g.s.run_js("document.querySelector('#world-top li button').click()")
        g.s.wait_js("the page to watch the entry's round", "document.getElementById('note').textContent",
                    lambda text: text == f"Watching {want_file}.")
        g.s.wait_js("the watcher to start", "document.body.dataset.state", lambda state: state == "running")
        print(f"a page round of today's deal {code}: {score} points, Top Ten place {place}, sent: {note}")


# (CSS width, height, device pixels per CSS pixel, a phone, where the board goes: beside the picture
# and wholly in sight, or below it, whichever leaves the picture larger): laptops and desktops,
# phones and tablets either way up
LAYOUT_SCREENS = [(1280, 800, 1, False, "beside"), (1440, 900, 1, False, "beside"), (1280, 1024, 1, False, "below"),
                  (1366, 768, 1, False, "beside"), (1920, 1080, 1, False, "beside"), (2560, 1440, 1, False, "beside"),
                  (1024, 768, 2, True, "below"), (320, 480, 2, True, "below"), (390, 844, 3, True, "below"),
                  (844, 390, 3, True, "beside"), (768, 1024, 2, True, "below")]


def page_layout(args, db):
    """The page served by kelpin-server with today's world ten full (ten of the longest names): on
    every screen the world board lies beside the picture or below it, never over it, and the whole
    picture is in the viewport; on a laptop screen the board is beside it and wholly in sight."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
    import types
    import cdp
    import scenarios as SC
    import screen as S
    import web_scenarios as W
    if not args.web or not os.path.exists(os.path.join(args.web, "index.html")) or not cdp.find_chromium():
        print("no built page or no chromium here: skipped")
        return SKIP
    server = Server(args.server, db, web=args.web).start()
    env = types.SimpleNamespace(web_root=args.web, artifacts=args.artifacts or tempfile.gettempdir(),
                                screen=S.Screen(args.sheet))
    try:
        with SC.Game(env, "server_page_layout", origin=f"http://127.0.0.1:{server.port}",
                     viewport=LAYOUT_SCREENS[0][:3]) as g:
            g.s.find_window()
            g.wait_deal("the start screen")
            g.s.wait_js("the world board", "!document.getElementById('world').hidden")
            g.s.run_js("(l => { l.textContent = ''; for (let i = 1; i <= 10; i++) { const e = document.createElement('li');"
                       " e.textContent = 'Wwwwwwwwwwwwwwww' + (i % 10); const n = document.createElement('span');"
                       " n.textContent = String(99999 - i); e.appendChild(n); l.appendChild(e); } })"
                       "(document.getElementById('world-top'))")
            for w, h, ratio, phone, where in LAYOUT_SCREENS:
                g.s.emulate(w, h, ratio, mobile=phone)
                W.wait_frames(g.s)
                W.wait_frames(g.s)   # the board's own size told after the layout's
                at = g.s.run_js("(() => { const b = e => (r => [r.left, r.top, r.right, r.bottom])(e.getBoundingClientRect());"
                                " return {canvas: b(document.getElementById('screen')), world: b(document.getElementById('world')),"
                                " scroll: document.documentElement.scrollWidth}; })()")
                (cl, ct, cr, cb), (wl, wt, wr, wb) = at["canvas"], at["world"]
                what = f"a {w}x{h} screen at {ratio}"
                check(cl >= -0.01 and ct >= -0.01 and cr <= w + 0.01 and cb <= h + 0.01,
                      f"the picture {at['canvas']} is not wholly inside {what}")
                check(wl >= cr - 0.01 or wt >= cb - 0.01,
                      f"the world board {at['world']} lies over the picture {at['canvas']} on {what}")
                check(wr <= w + 0.01 and at["scroll"] <= w, f"the world board {at['world']} runs past the side of {what}")
                beside = wl >= cr - 0.01
                print(f"{what}: picture {cr - cl:.0f} x {cb - ct:.0f} CSS px, the world board at "
                      f"({wl:.0f}, {wt:.0f})-({wr:.0f}, {wb:.0f}), {'beside' if beside else 'below'}")
                if where == "beside":
                    # (on a phone held sideways the column beside the picture scrolls to the board's end)
                    check(beside and wt >= -0.01 and (wb <= h + 0.01 or phone),
                          f"the world board {at['world']} is not beside the picture {at['canvas']} in sight on {what}")
                else:
                    check(not beside, f"the world board {at['world']} is beside the picture {at['canvas']} on {what}, "
                                      "where below leaves the picture larger")
            g.s.key("Escape")
            g.s.expect_exit(0)
    finally:
        server.stop()
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--web", help="the built page (build-web), for the page scenario")
    p.add_argument("--sheet", help="the chip sheet the page shows, for reading its pictures")
    p.add_argument("--artifacts", help="where the page scenario leaves its screenshots")
    p.add_argument("--server", required=True)
    p.add_argument("--kelpin", help="the game, for --verify on a downloaded entry")
    p.add_argument("--make-rounds", required=True)
    p.add_argument("scenario")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="kelpin-server-test-")
    try:
        count = {"kill9": 120, "postgres_restart": 120, "postgresql": 8 + RACES}.get(args.scenario, 8)
        rounds = None if args.scenario == "page_layout" else Rounds(args.make_rounds, work, count)
        db = "sqlite:" + os.path.join(work, "world.db")
        if args.scenario in ("sqlite", "postgresql"):
            if args.scenario == "postgresql":
                try:
                    pg = postgres.Postgres().__enter__()
                except postgres.Unavailable as e:
                    print(f"PostgreSQL cannot start here ({e}): skipped")
                    return SKIP
                db = pg.url
            try:
                server = Server(args.server, db, ["--rounds-per-minute", "0"]).start()
                try:
                    api_round_trip(server, rounds)
                    relabelled_copies(server, rounds)
                    downloads(server, rounds, args.kelpin)
                    hostile(server, rounds)
                    worker_killed_while_idle(server, rounds)
                finally:
                    server.stop()
                server = Server(args.server, db, ["--rounds-per-minute", "5"]).start()
                try:
                    flood(server, rounds)
                finally:
                    server.stop()
                # A start on a board that is there already tells the journal nothing of the schema.
                err = server.proc.stderr.read()
                check("NOTICE" not in err and "already exists" not in err, f"the second start wrote {err!r}")
                server = Server(args.server, db, ["--rounds-per-minute", "5", "--forwarded-for"]).start()
                try:
                    flood_behind_a_proxy(server, rounds)
                finally:
                    server.stop()
                if args.scenario == "postgresql":
                    two_servers_one_postgres(args, pg, rounds)
                    refuses_to_start(args, pg.url + "&options=-c%20default_transaction_read_only%3Don")
                else:
                    read_only_sqlite(args, work)
                    operations(args, "sqlite:" + os.path.join(work, "operations.db"), rounds)
            finally:
                if args.scenario == "postgresql":
                    pg.close()
        elif args.scenario == "page":
            if page(args, db, rounds) == SKIP:
                return SKIP
        elif args.scenario == "page_layout":
            if page_layout(args, db) == SKIP:
                return SKIP
        elif args.scenario == "kill9":
            kill9(args, db, rounds)
        elif args.scenario == "postgres_restart":
            try:
                pg = postgres.Postgres().__enter__()
            except postgres.Unavailable as e:
                print(f"PostgreSQL cannot start here ({e}): skipped")
                return SKIP
            try:
                postgres_restart(args, pg, rounds)
            finally:
                pg.close()
        else:
            print("unknown scenario " + args.scenario)
            return 2
    except Fail as e:
        print("FAIL: " + str(e))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
