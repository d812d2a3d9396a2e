"""Start-up, the demo switch and the HTTP rules every route relies on,
against the real binary."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BINARY, HOST, PORT, Server, ServerTest

BANNER = ["🏓 Rallyboard Tracker v3.0", "=" * 30, ""]
SERVER_BANNER = [
    "Starting Rallyboard Tracker Server on port 3000...",
    "",
    "✅ Server running at http://localhost:3000",
    "📊 Leaderboard: http://localhost:3000/leaderboard",
    "📜 Match History: http://localhost:3000/matches",
    "👥 Players: http://localhost:3000/players",
    "⚖️  Team Balancer: http://localhost:3000/balance",
    "➕ Add Player: http://localhost:3000/players/new",
    "🎾 Record Match: http://localhost:3000/matches/new",
]


def run_binary(args, env=None, timeout=60, cwd=None):
    return subprocess.run([os.path.abspath(BINARY), *args], env=dict(os.environ, **(env or {})),
                          capture_output=True, timeout=timeout, cwd=cwd, stdin=subprocess.DEVNULL)


class StartUp(unittest.TestCase):
    def test_banner_database_and_schema_on_first_start(self):
        server = Server().wait_ready()
        try:
            self.assertEqual(server.stdout_lines[:12], BANNER + SERVER_BANNER)
            self.assertTrue(os.path.exists(server.db_path))  # its parent directory was missing
            self.assertEqual(server.stderr_lines, [])
        finally:
            server.stop()

    def test_demo_runs_without_touching_the_database(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "sub", "demo.db")
            out = run_binary(["demo", "extra", "args"], env={"DATABASE_PATH": db}, cwd=tmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            lines = out.stdout.decode().split("\n")
            self.assertEqual(lines[:5], BANNER + ["Running 3 sessions with 157+ matches...", ""])
            self.assertEqual(lines[-2:], [f"Database: {db}", ""])
            self.assertEqual(os.listdir(tmp), [])

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_demo_starts_no_threads(self):
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace")
            out = subprocess.run(
                ["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace,
                 os.path.abspath(BINARY), "demo"], capture_output=True, timeout=120, cwd=tmp,
                stdin=subprocess.DEVNULL,
                # LeakSanitizer cannot work under ptrace.
                env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(trace) as f:
                clones = [line for line in f if "clone" in line]
            # A sanitizer may start a thread of its own; the server's are 20.
            self.assertLessEqual(len(clones), 2 if os.environ.get("RALLYBOARD_SANITIZE") else 0,
                                 f"{len(clones)} threads started")

    def test_only_the_exact_first_argument_demo_runs_the_demo(self):
        for args in (["DEMO"], ["--demo"], ["serve", "demo"]):
            server = Server(args=args).wait_ready()
            try:
                self.assertEqual(server.stdout_lines[3], SERVER_BANNER[0], args)
            finally:
                server.stop()

    def test_a_taken_port_stops_after_migrating_without_the_server_banner(self):
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", PORT))
        blocker.listen()
        try:
            with tempfile.TemporaryDirectory() as tmp:
                db = os.path.join(tmp, "taken.db")
                out = run_binary([], env={"DATABASE_PATH": db})
                self.assertNotEqual(out.returncode, 0)
                self.assertEqual(out.stdout.decode().split("\n"), BANNER + SERVER_BANNER[:2] + [""])
                self.assertIn("Address already in use", out.stderr.decode())
                self.assertTrue(os.path.exists(db))
        finally:
            blocker.close()

    def test_an_unopenable_database_stops_start_up(self):
        out = run_binary([], env={"DATABASE_PATH": "/proc/rallyboard/none.db"})
        self.assertNotEqual(out.returncode, 0)
        self.assertTrue(out.stderr.decode().startswith("Failed to create database pool: "))
        self.assertNotIn("Server running", out.stdout.decode())

    def test_an_argument_that_is_not_utf8_is_refused(self):
        out = subprocess.run([os.path.abspath(BINARY).encode(), b"\xff\xfe"], capture_output=True,
                             timeout=30, stdin=subprocess.DEVNULL)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn(b"UTF-8", out.stderr)


def raw_exchange(payload, read_until_close=True, timeout=10):
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        s.sendall(payload)
        chunks = []
        while True:
            try:
                data = s.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            chunks.append(data)
            if not read_until_close:
                break
        return b"".join(chunks)


class Routing(ServerTest):
    def test_unknown_paths_are_404_with_an_empty_body(self):
        for path in ("/players/", "/nope", "/players/1/edit/", "/api"):
            r = self.server.get(path)
            self.assertEqual((r.status, r.body), (404, b""), path)

    def test_other_methods_are_405_with_allow(self):
        r = self.server.request("POST", "/players")
        self.assertEqual(r.status, 405)
        self.assertEqual(r.headers["allow"], "GET,HEAD")
        r = self.server.get("/matches/1/delete")
        self.assertEqual((r.status, r.headers["allow"]), (405, "POST"))

    def test_head_answers_like_get_without_a_body(self):
        get = self.server.get("/")
        head = self.server.request("HEAD", "/")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")
        self.assertEqual(head.headers["content-length"], get.headers["content-length"])
        self.assertEqual(head.headers["content-type"], "text/html; charset=utf-8")

    def test_bad_ids_and_queries_are_400_before_the_handler(self):
        r = self.server.get("/players/abc/edit")
        self.assertEqual(r.status, 400)
        self.assertEqual(r.headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(self.server.get("/balance?p1=%zz").status, 400)
        self.assertEqual(self.server.get("/balance?p1=1&p1=2").status, 400)

    def test_a_body_over_the_limit_is_413(self):
        # Answered from the headers alone, before the body is sent.
        head = (b"POST /players/new HTTP/1.1\r\nHost: localhost\r\n"
                b"Content-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: 2097152\r\n\r\nname=xx")
        self.assertTrue(raw_exchange(head).startswith(b"HTTP/1.1 413"))
        r = self.server.post_form("/players/new", raw="name=" + "x" * (2 * 1024 * 1024))
        self.assertEqual(r.status, 413)

    def test_malformed_requests_are_answered_and_the_server_goes_on(self):
        self.assertTrue(raw_exchange(b"NOT A REQUEST\r\n\r\n").startswith(b"HTTP/1.1 400"))
        flood = b"GET / HTTP/1.1\r\nHost: localhost\r\n" + b"X-Flood: " + b"a" * 8000 + b"\r\n"
        self.assertTrue(raw_exchange(flood * 1 + b"X-More: " + b"b" * 20000 + b"\r\n\r\n")
                        .startswith(b"HTTP/1.1 431"))
        self.assertEqual(self.server.get("/").status, 200)

    def test_pipelined_requests_are_answered_in_order(self):
        payload = (b"GET /players/1/x HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   b"GET /api/leaderboard HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   b"HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        reply = raw_exchange(payload)
        statuses = re.findall(rb"HTTP/1\.1 (\d{3})", reply)
        self.assertEqual(len(statuses), 3, reply)
        self.assertEqual(statuses[0], b"404")
        self.assertEqual(statuses[2], b"200")

    def test_a_stalled_client_does_not_hold_up_others(self):
        with socket.create_connection((HOST, PORT), timeout=10) as stalled:
            stalled.sendall(b"POST /players/new HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nna")
            start = time.monotonic()
            for _ in range(5):
                self.assertEqual(self.server.get("/").status, 200)
            self.assertLess(time.monotonic() - start, 10)


if __name__ == "__main__":
    unittest.main()
