"""Connection abuse against the real binary: thousands of idle connections,
clients that stall in the request line, the headers or the body, clients
that hang up in the middle of an answer or pipeline requests they never
read. A well-behaved client must be served all the while, the server's
memory must stay bounded, and once the abusers close their sockets the
server's descriptors must come back to their idle count (without waiting
for the request timeout: the server notices the close)."""

import os
import resource
import socket
import sqlite3
import struct
import threading
import time
import unittest

from harness import HOST, PORT, Server, wait_until
from reliability import SANITIZER, Client, open_fds, scaled, status_kib

IDLE_CONNECTIONS = 2000
STALLS = {  # what each stalled client sends before it stops
    "request line": b"GET /play",
    "headers": b"GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: slo",
    "body": (b"POST /players/new HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n"
             b"Content-Length: 1000\r\n\r\nname=stal"),
}
STALLS_EACH = 150
HANGUPS = 200       # read a little of a large page, then reset the connection
PIPELINERS = 20     # send many requests, read nothing, close
PIPELINED = 40
ROUNDS = 2
POOL_SIZE = 5
# Memory the server may take beyond its idle size while the abuse goes on,
# and what a second round may add to the first (a leak grows per round).
MAX_GROWTH_MIB = 200
MAX_ROUND_GROWTH_MIB = 16
NEEDED_FDS = IDLE_CONNECTIONS + len(STALLS) * STALLS_EACH + HANGUPS + PIPELINERS + 500


def raise_fd_limit():
    """Raises this process's descriptor limit (inherited by the server);
    returns None, or why it cannot be raised."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= NEEDED_FDS:
        return None
    if hard < NEEDED_FDS:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (NEEDED_FDS, NEEDED_FDS))
            return None
        except (ValueError, OSError) as e:
            return f"cannot raise RLIMIT_NOFILE to {NEEDED_FDS} (hard limit {hard}): {e}"
    resource.setrlimit(resource.RLIMIT_NOFILE, (NEEDED_FDS, hard))
    return None


def connect():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(scaled(10))
    s.connect((HOST, PORT))
    return s


def reset(s):
    """Closes with an RST, as a client that vanishes does."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


class WellBehavedClient(threading.Thread):
    """Asks for the home page and the player list until told to stop, on a
    fresh connection and on a kept one in turn."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.served = 0
        self.failures = []
        self.slowest = 0.0

    def run(self):
        kept = Client(timeout=30)
        while not self.stop.is_set():
            for fresh in (True, False):
                client = Client(timeout=30) if fresh else kept
                try:
                    for path in ("/", "/api/players"):
                        status, _, _, took = client.get(path)
                        self.slowest = max(self.slowest, took)
                        if status != 200:
                            self.failures.append(f"{path}: {status}")
                        self.served += 1
                except Exception as e:
                    self.failures.append(f"{type(e).__name__}: {e}")
                    if not fresh:
                        kept = Client(timeout=30)
                finally:
                    if fresh:
                        client.close()
            time.sleep(0.01)
        kept.close()


class ConnectionAbuse(unittest.TestCase):
    def setUp(self):
        why = raise_fd_limit()
        if why:
            self.skipTest(why)
        self.server = Server().wait_ready()
        self.addCleanup(self.server.stop)
        # A player list of about 600 KB, larger than the socket buffers, so
        # that hanging up after the first bytes cuts an answer in mid-write.
        with sqlite3.connect(self.server.db_path, timeout=30) as db:
            db.executemany("INSERT INTO players (name) VALUES (?)",
                           [(f"{i:04d} " + "n" * 1000,) for i in range(500)])
        self.assertGreater(len(self.server.get("/players").body), 500_000)

    def abuse_round(self, pid, good):
        """One round of abuse; returns the server's peak VmRSS in KiB."""
        held = []
        peak = [status_kib(pid, "VmRSS")]
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                peak[0] = max(peak[0], status_kib(pid, "VmRSS"))
                time.sleep(0.05)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        try:
            for _ in range(IDLE_CONNECTIONS):
                held.append(connect())
            for payload in STALLS.values():
                for _ in range(STALLS_EACH):
                    s = connect()
                    s.sendall(payload)
                    held.append(s)
            # Counted before the costly part below, well within the request
            # timeout after which the server drops idle connections itself.
            expected = IDLE_CONNECTIONS + len(STALLS) * STALLS_EACH
            accepted = wait_until(lambda: open_fds(pid)[1] >= expected, scaled(10))
            self.assertTrue(accepted, f"server holds {open_fds(pid)[1]} sockets, not {expected}")

            pipeline = b"GET /players HTTP/1.1\r\nHost: localhost\r\n\r\n" * PIPELINED
            for _ in range(PIPELINERS):
                s = connect()
                s.sendall(pipeline)
                held.append(s)
            hangup_failures = []

            def hang_up(count):
                try:
                    for _ in range(count):
                        s = connect()
                        s.sendall(b"GET /players HTTP/1.1\r\nHost: localhost\r\n\r\n")
                        s.recv(1024)
                        reset(s)
                except OSError as e:
                    hangup_failures.append(repr(e))

            hangers = [threading.Thread(target=hang_up, args=(HANGUPS // 10,)) for _ in range(10)]
            for t in hangers:
                t.start()
            for t in hangers:
                t.join(scaled(60))
            self.assertEqual(hangup_failures, [])
            self.assertIsNone(self.server.proc.poll(), "the server exited")
            # The well-behaved client is served while every abuser is still there.
            before = good.served
            self.assertTrue(wait_until(lambda: good.served >= before + 10, scaled(10)),
                            "the well-behaved client was not served during the abuse")
        finally:
            for s in held:
                s.close()
            sampling.set()
            sampler.join(5)
        return peak[0]

    def test_abusers_hold_nothing_once_they_are_gone(self):
        pid = self.server.pid
        # Each I/O thread sets up its poller with its first connection, and
        # the database pool opens connections as requests need them: serve a
        # few hundred requests, some at once, before the idle count is taken.
        for _ in range(4 * (os.cpu_count() or 1)):
            self.assertEqual(self.server.get("/").status, 200)
        warm = [threading.Thread(target=lambda: [self.server.get("/players") for _ in range(10)])
                for _ in range(20)]
        for t in warm:
            t.start()
        for t in warm:
            t.join(60)
        idle_fds, idle_sockets = open_fds(pid)
        idle_rss = status_kib(pid, "VmRSS")

        good = WellBehavedClient()
        good.start()
        peaks, after = [], []
        try:
            for _ in range(ROUNDS):
                peaks.append(self.abuse_round(pid, good))
                back = wait_until(lambda: open_fds(pid)[1] <= idle_sockets + 2, scaled(10))
                self.assertTrue(back, f"{open_fds(pid)[1]} sockets still open, "
                                      f"{idle_sockets} when idle")
                after.append(status_kib(pid, "VmRSS"))
        finally:
            good.stop.set()
            good.join(60)

        self.assertEqual(good.failures, [])
        self.assertGreater(good.served, 0)
        self.assertLess(good.slowest, scaled(5), "the well-behaved client waited too long")
        fds, _ = open_fds(pid)
        # Only the database pool may have opened a connection or two more.
        self.assertLessEqual(fds, idle_fds + POOL_SIZE, "descriptors left open after the abuse")
        print(f"\nidle {idle_rss / 1024:.1f} MiB; peaks {[round(p / 1024, 1) for p in peaks]} MiB;"
              f" after each round {[round(a / 1024, 1) for a in after]} MiB;"
              f" slowest good answer {good.slowest * 1000:.0f} ms over {good.served}")
        if SANITIZER:
            print(f"memory bounds not checked under the {SANITIZER} sanitizer")
            return
        self.assertLess(max(peaks) - idle_rss, MAX_GROWTH_MIB * 1024)
        self.assertLess(peaks[-1] - peaks[0], MAX_ROUND_GROWTH_MIB * 1024,
                        "memory grows from one round of abuse to the next")


class RefusedUpload(unittest.TestCase):
    """A browser sends the whole form before it reads the answer: a 413 must
    reach it even while it keeps sending and its window is full of the
    answers it has not read yet (closing with unread input would reset the
    connection and take the queued answers with it)."""

    def setUp(self):
        self.server = Server().wait_ready()
        self.addCleanup(self.server.stop)

    def test_a_413_reaches_a_client_that_keeps_sending(self):
        for attempt in range(3):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(scaled(10))
            s.connect((HOST, PORT))
            s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
                      b"POST /players/new HTTP/1.1\r\nHost: localhost\r\n"
                      b"Content-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: 1000000\r\n\r\n")

            def upload():
                try:
                    for _ in range(15):
                        s.sendall(b"n" * 65536)
                except OSError:
                    pass  # the server stopped reading: expected

            sender = threading.Thread(target=upload)
            sender.start()
            time.sleep(0.5)  # the answers queue up unread meanwhile
            received = b""
            try:
                while chunk := s.recv(65536):
                    received += chunk
            except OSError as e:
                self.fail(f"attempt {attempt}: {e} after {len(received)} bytes")
            finally:
                sender.join(scaled(10))
                s.close()
            self.assertTrue(received.startswith(b"HTTP/1.1 200 OK"), received[:100])
            self.assertIn(b"HTTP/1.1 413 Payload Too Large", received, f"attempt {attempt}")
        self.assertEqual(self.server.get("/").status, 200)


if __name__ == "__main__":
    unittest.main()
