"""Starts the real server binary on port 3000 against a temporary database
and talks HTTP/1.1 to it over loopback. Every process it starts is stopped
by its pid."""

import http.client
import os
import shutil
import signal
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
        return self.proc.wait(timeout)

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


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")


class ServerTest(unittest.TestCase):
    """One server per test class, on a fresh database."""

    server_env = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(env=cls.server_env).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
