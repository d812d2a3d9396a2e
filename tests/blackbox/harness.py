"""Starts the real server binary on port 3000 against a temporary database
and talks HTTP/1.1 to it over loopback. Every process it starts is stopped
by its pid. Also the setup the tests share: players and matches through
the forms or written straight into the database file, and reads of it."""

import http.client
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

BINARY = os.environ.get("RALLYBOARD_BIN", "build/rallyboard")
HOST = "127.0.0.1"
PORT = 3000
START_TIMEOUT = 20.0


def wait_until(predicate, timeout, interval=0.05):
    """Polls until `predicate` gives a true value or `timeout` seconds have
    passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def read_only(db_path):
    return sqlite3.connect(f"file:{urllib.parse.quote(db_path)}?mode=ro", uri=True, timeout=30)


def add_match(db_path, kind, s1, s2, timestamp, seats):
    """Writes a match into the database file the way the recorder stores it,
    in a session of its own. seats: (player id, team, change, rating after)."""
    db = sqlite3.connect(db_path)
    try:
        db.execute("PRAGMA foreign_keys = ON")
        session = db.execute("INSERT INTO sessions (notes) VALUES ('Web UI Session')").lastrowid
        match = db.execute("INSERT INTO matches (session_id, match_type, timestamp, team1_score, "
                           "team2_score) VALUES (?, ?, ?, ?, ?)",
                           (session, kind, timestamp, s1, s2)).lastrowid
        for player, team, change, after in seats:
            db.execute("INSERT INTO match_participants (match_id, player_id, team, rating_before, "
                       "rd_before, volatility_before, rating_after, rd_after, volatility_after, "
                       "rating_change) VALUES (?, ?, ?, ?, 350.0, 0.06, ?, 350.0, 0.06, ?)",
                       (match, player, team, after - change, after, change))
        db.commit()
    finally:
        db.close()


class Server:
    def __init__(self, db_path=None, env=None, args=(), wrapper=()):
        """`wrapper` is a command line the binary is run under (it must exec
        the binary, so that the pid stays the server's)."""
        self.tmp = tempfile.mkdtemp(prefix="rallyboard-bb-")
        self.db_path = db_path or os.path.join(self.tmp, "data", "test.db")
        full_env = dict(os.environ, DATABASE_PATH=self.db_path)
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            [*wrapper, os.path.abspath(BINARY), *args], cwd=self.tmp, env=full_env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.stdout_lines = []
        self.stderr_lines = []
        self._ready = threading.Event()
        self._pumps = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self.stdout_lines, True),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr_lines, False),
                             daemon=True)]
        for pump in self._pumps:
            pump.start()

    def _pump(self, stream, lines, watch):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            lines.append(line)
            if watch and line.startswith("🎾 Record Match:"):
                self._ready.set()

    def wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._ready.wait(0.05):
                return self
            if self.proc.poll() is not None:
                raise AssertionError(f"server exited {self.proc.returncode}: {self.stderr_lines}")
        raise AssertionError("server did not start in time")

    def wait_exit(self, timeout=START_TIMEOUT):
        code = self.proc.wait(timeout)
        for pump in self._pumps:  # the exited process's last lines read in
            pump.join(5)
        return code

    @property
    def pid(self):
        return self.proc.pid

    def kill(self):
        """SIGKILL, as a power cut would; the database stays where it is."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait(10)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        for pump, stream in zip(self._pumps, (self.proc.stdout, self.proc.stderr)):
            pump.join(5)
            if not pump.is_alive():
                stream.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- HTTP ---------------------------------------------------------------
    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection(HOST, PORT, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            data = res.read()
            return Reply(res.status, {k.lower(): v for k, v in res.getheaders()}, data)
        finally:
            conn.close()

    def get(self, path):
        return self.request("GET", path)

    def post_form(self, path, fields=None, raw=None):
        body = raw if raw is not None else urllib.parse.urlencode(fields or {})
        return self.request("POST", path, body=body,
                            headers={"Content-Type": "application/x-www-form-urlencoded"})

    # --- setup and reads ----------------------------------------------------
    def add_players(self, *names, email=""):
        """Creates the players through the form; returns their ids in the order given."""
        for name in names:
            reply = self.post_form("/players/new", {"name": name, "email": email})
            if reply.status != 303:
                raise AssertionError(f"creating {name!r}: {reply.status} {reply.body!r}")
        by_name = {p["name"]: p["id"] for p in json.loads(self.get("/api/players").text)}
        return [by_name[n] for n in names]

    def add_player(self, name, email=""):
        return self.add_players(name, email=email)[0]

    def ratings(self):
        """The players of /api/players by id."""
        return {p["id"]: p for p in json.loads(self.get("/api/players").text)}

    def query(self, sql, args=()):
        """The rows of one query on the database file, opened read-only."""
        db = read_only(self.db_path)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")


class Club:
    """Players and recorded matches, through the server's own forms."""

    def __init__(self, server):
        self.server = server

    def player(self, name, mail, singles=1500, doubles=1500):
        pid = self.server.add_player(name, mail)
        reply = self.server.post_form(f"/players/{pid}/edit", {
            "name": name, "email": mail, "singles_rating": str(singles),
            "doubles_rating": str(doubles)})
        assert reply.status == 303, reply.text
        return pid

    def doubles(self, a, b, c, d, s1=11, s2=7):
        """Records a doubles match; returns its session id."""
        reply = self.server.post_form("/matches/new", {
            "match_type": "doubles", "team1_player1": a, "team1_player2": b,
            "team2_player1": c, "team2_player2": d, "team1_score": s1, "team2_score": s2})
        assert reply.status == 303, reply.text
        return self.server.query("SELECT MAX(id) FROM sessions")[0][0]

    def rename(self, pid, name, mail):
        """Stores a name and address the forms would not take."""
        db = sqlite3.connect(self.server.db_path, timeout=10, isolation_level=None)
        try:
            db.execute("UPDATE players SET name = ?, email = ? WHERE id = ?", (name, mail, pid))
        finally:
            db.close()

    def summary_sent(self, session):
        return self.server.query("SELECT summary_sent FROM sessions WHERE id = ?", (session,))[0][0]

    def send_order(self, session):
        return self.server.query(
            "SELECT DISTINCT p.name, p.email FROM players p JOIN match_participants mp "
            "ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id WHERE m.session_id = ? "
            "AND p.email IS NOT NULL AND p.email != ''", (session,))


class ServerTest(unittest.TestCase):
    """One server per test class, on a fresh database."""

    server_env = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(env=cls.server_env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
