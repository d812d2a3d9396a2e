"""The server under faults, against the real binary: hostile requests, a
database locked by another process, and many recorders at once."""

import concurrent.futures
import json
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

from harness import HOST, PORT, ServerTest

BUSY_TIMEOUT = 5.0  # SQLite's busy timeout and the pool's wait, in the server


def raw_exchange(payload, timeout=10):
    """Sends raw bytes on a fresh connection; the bytes read until the server closes."""
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        try:
            s.sendall(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before the whole request was read
        s.shutdown(socket.SHUT_WR)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
        return data


def status_of(reply):
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else None


class HostileRequests(ServerTest):
    def assert_still_serving(self):
        self.assertIsNone(self.server.proc.poll(), self.server.stderr_lines)
        self.assertEqual(self.server.get("/players/new").status, 200)

    def test_an_oversized_chunked_trailer_is_refused_and_the_server_goes_on(self):
        head = (b"GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n")
        for trailer in (b"X-Big: " + b"a" * 70000, b"n" * 70000 + b": v"):
            reply = raw_exchange(head + trailer + b"\r\n\r\n")
            self.assertEqual(status_of(reply), 431, reply[:200])
            self.assert_still_serving()
        many = b"".join(b"X-T%d: v\r\n" % i for i in range(3000))
        self.assertEqual(status_of(raw_exchange(head + many + b"\r\n")), 431)
        self.assert_still_serving()

    def test_http_details(self):
        self.assertEqual(status_of(raw_exchange(b"GET / HTTP/1.1\r\n\r\n")), 400)
        form = (b"POST /players/new HTTP/1.1\r\nHost: localhost\r\n"
                b"Content-Type: application/x-www-form-urlencoded\r\n")
        gz = raw_exchange(form + b"Transfer-Encoding: gzip, chunked\r\n\r\n"
                          b"8\r\nname=Zed\r\n0\r\n\r\n")
        self.assertEqual(status_of(gz), 501)
        big = raw_exchange(form + b"Content-Length: %d\r\n\r\n" % (64 * 1024 + 1)
                           + b"name=" + b"x" * (64 * 1024 - 4))
        self.assertEqual(status_of(big), 413)
        names = [p["name"] for p in json.loads(self.server.get("/api/players").text)]
        self.assertNotIn("Zed", names)
        self.assert_still_serving()

    def test_expect_100_continue_is_answered_before_the_body(self):
        with socket.create_connection((HOST, PORT), timeout=5) as s:
            body = b"name=Continued"
            s.sendall(b"POST /players/new HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                      b"Content-Type: application/x-www-form-urlencoded\r\n"
                      b"Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(body))
            started = time.monotonic()
            interim = s.recv(1024)
            self.assertLess(time.monotonic() - started, 0.5)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        self.assertEqual(status_of(reply), 303, reply)


class LockedDatabase(ServerTest):
    """Another process holds the write lock for longer than the busy timeout."""

    HOLD = 12.0

    def lock_from_another_process(self):
        script = ("import sqlite3, sys, time\n"
                  "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                  "c.execute('BEGIN EXCLUSIVE')\n"
                  "print('locked', flush=True)\n"
                  f"time.sleep({self.HOLD})\n")
        holder = subprocess.Popen([sys.executable, "-c", script, self.server.db_path],
                                  stdout=subprocess.PIPE)
        self.addCleanup(lambda: (holder.kill(), holder.wait()))
        self.assertEqual(holder.stdout.readline(), b"locked\n")
        return holder

    def timed(self, call):
        started = time.monotonic()
        reply = call()
        return reply, time.monotonic() - started

    def test_routes_answer_by_their_failure_rule_within_the_busy_timeout(self):
        self.server.post_form("/players/new", {"name": "Ann"})
        self.server.post_form("/players/new", {"name": "Bob"})
        self.lock_from_another_process()
        calls = {
            "form": lambda: self.server.get("/players/new"),
            "list": lambda: self.server.get("/players"),
            "edit": lambda: self.server.get("/players/1/edit"),
            "api": lambda: self.server.get("/api/players"),
            "missing": lambda: self.server.get("/nope"),
        }
        for i in range(6):
            calls[f"create{i}"] = (
                lambda i=i: self.server.post_form("/players/new", {"name": f"New{i}"}))
            calls[f"record{i}"] = lambda: self.server.post_form("/matches/new", {
                "match_type": "singles", "team1_player1": "1", "team2_player1": "2",
                "team1_score": "11", "team2_score": "3"})
        for i in range(10):
            calls[f"form{i}"] = calls["form"]
        with concurrent.futures.ThreadPoolExecutor(len(calls)) as pool:
            futures = {name: pool.submit(self.timed, call) for name, call in calls.items()}
            results = {name: f.result() for name, f in futures.items()}

        for name, (reply, took) in results.items():
            if name.startswith("form") or name == "missing":
                self.assertLess(took, 1.0, name)  # reads no data: at once
                self.assertEqual(reply.status, 404 if name == "missing" else 200, name)
            else:
                self.assertLess(took, 2 * BUSY_TIMEOUT + 1, name)
                self.assertGreater(took, BUSY_TIMEOUT - 1, name)
        self.assertEqual(results["list"][0].status, 200)  # a list page: empty, still served
        self.assertIn("All Players (0)", results["list"][0].text)
        self.assertEqual(results["api"][0].text, "[]")
        self.assertEqual(results["edit"][0].status, 500)
        self.assertIn("database is locked", results["edit"][0].text)
        for i in range(6):
            create, record = results[f"create{i}"][0], results[f"record{i}"][0]
            self.assertEqual(create.status, 500)
            self.assertTrue(create.text.startswith("Database error: database is locked"),
                            create.text)
            self.assertEqual(record.status, 500)
            self.assertTrue(record.text.startswith("Failed to create session: database is locked"),
                            record.text)


class ManyRecorders(ServerTest):
    CLIENTS = 200
    EACH = 3

    def test_parallel_recordings_all_succeed_and_lose_no_update(self):
        for name in ("A", "B", "C", "D"):
            self.assertEqual(self.server.post_form("/players/new", {"name": name}).status, 303)

        def record(client):
            statuses = []
            for k in range(self.EACH):
                first, second = ((1, 2), (3, 4)) if (client + k) % 2 else ((3, 4), (1, 2))
                reply = self.server.post_form("/matches/new", {
                    "match_type": "doubles", "team1_player1": first[0],
                    "team1_player2": first[1], "team2_player1": second[0],
                    "team2_player2": second[1], "team1_score": 11,
                    "team2_score": (client + k) % 12})
                statuses.append((reply.status, reply.text))
            return statuses

        with concurrent.futures.ThreadPoolExecutor(self.CLIENTS) as pool:
            outcomes = [s for f in [pool.submit(record, c) for c in range(self.CLIENTS)]
                        for s in f.result()]
        failures = [o for o in outcomes if o[0] != 303]
        self.assertEqual(failures, [])

        db = sqlite3.connect(self.server.db_path)
        try:
            matches = db.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
            self.assertEqual(matches, self.CLIENTS * self.EACH)
            # Each rating is the start plus every change recorded for it: no
            # recording overwrote another's read-modify-write.
            for pid, rating, changes in db.execute(
                    "SELECT p.id, p.doubles_rating, SUM(mp.rating_change) FROM players p "
                    "JOIN match_participants mp ON mp.player_id = p.id GROUP BY p.id"):
                self.assertAlmostEqual(rating, 1500.0 + changes, places=6, msg=pid)
        finally:
            db.close()


if __name__ == "__main__":
    unittest.main()
