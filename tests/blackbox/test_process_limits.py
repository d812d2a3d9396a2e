"""The server process under its limits: a stop on SIGTERM while requests
run, writers waiting for another program's lock while pages are read, and
more connections than a service's default open-file limit or the server's
own bound allow."""

import http.client
import os
import resource
import signal
import socket
import sqlite3
import threading
import time
import unittest
import urllib.parse

from harness import HOST, PORT, Server
from reliability import scaled

FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def hold_lock(db_path, seconds):
    """Another program takes the write lock now and gives it back after
    `seconds`, from a thread; returns the thread."""
    held = sqlite3.connect(db_path, timeout=0, isolation_level=None, check_same_thread=False)
    held.execute("BEGIN IMMEDIATE")

    def release():
        time.sleep(seconds)
        held.execute("ROLLBACK")
        held.close()

    t = threading.Thread(target=release)
    t.start()
    return t


def request(method, path, body=None, headers=None, timeout=30):
    """(status, lowercased headers, body) on a fresh connection."""
    conn = http.client.HTTPConnection(HOST, PORT, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        return res.status, {k.lower(): v for k, v in res.getheaders()}, res.read()
    finally:
        conn.close()


def add_player(name):
    return request("POST", "/players/new", urllib.parse.urlencode({"name": name, "email": ""}),
                   FORM)


def stop_cleanly(test, server):
    """SIGTERM, and the exit status of a clean stop: a sanitizer's report
    would change it."""
    server.stop()
    test.assertEqual(server.proc.returncode, 0,
                     [l for l in server.stderr_lines if "Sanitizer" in l or "runtime error" in l])


class InBackground(threading.Thread):
    def __init__(self, fn):
        super().__init__(daemon=True)
        self.fn = fn
        self.result = None
        self.error = None
        self.start()

    def run(self):
        try:
            self.result = self.fn()
        except Exception as e:  # noqa: BLE001 - reported by the test
            self.error = e


class StopOnSigterm(unittest.TestCase):
    def test_a_running_request_is_answered_and_the_process_exits_0(self):
        server = Server().wait_ready()
        try:
            # Held for less than the server's busy timeout in every build.
            lock = hold_lock(server.db_path, 1.5)
            write = InBackground(lambda: add_player("Late Larry"))
            time.sleep(0.3)  # the write waits for the lock
            os.kill(server.pid, signal.SIGTERM)
            stopped_at = time.monotonic()
            time.sleep(0.1)
            # Meanwhile a new client is refused or told to come back.
            try:
                status, headers, _ = request("GET", "/players", timeout=5)
                self.assertEqual(status, 503)
                self.assertIn("retry-after", headers)
            except (ConnectionRefusedError, ConnectionResetError):
                pass
            write.join(scaled(10))
            lock.join()
            self.assertIsNone(write.error)
            self.assertEqual(write.result[0], 303, write.result)
            self.assertEqual(server.wait_exit(scaled(10)), 0, server.stderr_lines)
            self.assertLess(time.monotonic() - stopped_at, scaled(10))
            self.assertEqual(server.query("SELECT name FROM players"), [("Late Larry",)])
        finally:
            stop_cleanly(self, server)


class WritersAndReaders(unittest.TestCase):
    WRITERS = 24

    def test_waiting_writers_hold_no_reader(self):
        # Nothing kept: every page read runs its handler.
        server = Server(env={"RESPONSE_CACHE_BYTES": "0"}).wait_ready()
        try:
            self.assertEqual(add_player("Ann")[0], 303)
            lock = hold_lock(server.db_path, 4.0)
            writers = [InBackground(lambda i=i: add_player(f"Writer {i}"))
                       for i in range(self.WRITERS)]
            time.sleep(0.5)  # every writer is in, waiting for the lock
            slowest = 0.0
            for path in ("/players", "/", "/leaderboard", "/api/players", "/matches"):
                started = time.monotonic()
                status, _, _ = request("GET", path, timeout=10)
                slowest = max(slowest, time.monotonic() - started)
                self.assertEqual(status, 200, path)
            self.assertLess(slowest, scaled(2.0), "pages waited behind the writers")
            lock.join()
            for w in writers:
                w.join(scaled(30))
                self.assertIsNone(w.error)
                self.assertIn(w.result[0], (303, 500), w.result)
        finally:
            stop_cleanly(self, server)


def raise_own_fd_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        return f"the hard open-file limit {hard} is below {needed}"
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return None


def idle_connection():
    """A connection that has been served once and stays open."""
    s = socket.create_connection((HOST, PORT), timeout=scaled(10))
    s.sendall(b"GET /players/new HTTP/1.1\r\nHost: localhost\r\n\r\n")
    reply = b""
    while b"</html>" not in reply:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError("closed before the answer")
        reply += chunk
    return s


def closed_by_server(s, within):
    s.settimeout(within)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Connections(unittest.TestCase):
    IDLE = 1100

    def test_a_service_limit_of_1024_files_is_raised(self):
        why = raise_own_fd_limit(self.IDLE + 200)
        if why:
            self.skipTest(why)
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        server = Server(wrapper=("prlimit", f"--nofile=1024:{hard}", "--")).wait_ready()
        sockets = []
        try:
            with open(f"/proc/{server.pid}/limits") as f:
                line = next(x for x in f if x.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], [str(hard), str(hard)], line)
            for _ in range(self.IDLE):
                sockets.append(socket.create_connection((HOST, PORT), timeout=scaled(10)))
            started = time.monotonic()
            status, _, _ = request("GET", "/players", timeout=scaled(5))
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - started, scaled(1.0))
        finally:
            for s in sockets:
                s.close()
            stop_cleanly(self, server)

    def test_at_the_bound_the_longest_idle_connections_go_first(self):
        server = Server(env={"MAX_CONNECTIONS": "20"}).wait_ready()
        sockets = []
        try:
            for _ in range(20):
                sockets.append(idle_connection())
                time.sleep(0.01)  # a clear order of idleness
            # Each newcomer is served at once and closes the one idle longest.
            for _ in range(3):
                started = time.monotonic()
                sockets.append(idle_connection())
                self.assertLess(time.monotonic() - started, scaled(1.0))
                time.sleep(0.01)
            for i in range(3):
                self.assertTrue(closed_by_server(sockets[i], scaled(2)), i)
            for s in sockets[3:]:
                self.assertFalse(closed_by_server(s, 0.05))
        finally:
            for s in sockets:
                s.close()
            stop_cleanly(self, server)


if __name__ == "__main__":
    unittest.main()
