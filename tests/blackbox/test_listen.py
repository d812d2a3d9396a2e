"""Where the server listens: LISTEN_ADDRESS and PORT. A value that is not
an address or a port stops the start with one line naming it (and touches
no database); a server on 127.0.0.1 is not reachable on another address of
the machine."""

import os
import socket
import subprocess
import tempfile
import unittest

from harness import BINARY, PORT, Server

BAD = [
    ("PORT", "0"), ("PORT", "65536"), ("PORT", "-1"), ("PORT", "80x"), ("PORT", " 80"),
    ("PORT", "99999999999999999999"),
    ("LISTEN_ADDRESS", "localhost"), ("LISTEN_ADDRESS", "1.2.3"),
    ("LISTEN_ADDRESS", "[::1]"), ("LISTEN_ADDRESS", "127.0.0.1:3000"),
    ("LISTEN_ADDRESS", "fe80::1%lo"),
]


def refused(address, port):
    try:
        socket.create_connection((address, port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


class BadValues(unittest.TestCase):
    def test_each_bad_value_stops_the_start_with_one_line(self):
        for name, value in BAD:
            with self.subTest(name=name, value=value), tempfile.TemporaryDirectory() as tmp:
                db = os.path.join(tmp, "club.db")
                env = dict(os.environ, DATABASE_PATH=db, **{name: value})
                run = subprocess.run([os.path.abspath(BINARY)], env=env, cwd=tmp,
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 78, run.stderr)
                self.assertEqual(run.stderr.splitlines(), [f"{name} '{value}' is not "
                                 + ("a port number from 1 to 65535" if name == "PORT"
                                    else "an IPv4 or IPv6 address")])
                self.assertNotIn("Starting", run.stdout)
                self.assertFalse(os.path.exists(db), "no database before the settings hold")


class OnLoopbackOnly(unittest.TestCase):
    def test_serves_the_address_and_port_asked_for_and_no_other(self):
        port = PORT + 77  # not the default, so that the setting shows
        server = Server(env={"LISTEN_ADDRESS": "127.0.0.1", "PORT": str(port)}).wait_ready()
        self.addCleanup(server.stop)
        self.assertIn(f"Starting Rallyboard Tracker Server on port {port}...",
                      server.stdout_lines)
        self.assertIn(f"✅ Server running at http://localhost:{port}", server.stdout_lines)
        with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
            conn.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.assertRegex(conn.recv(64), rb"^HTTP/1\.[01] 200 ")
        # Every 127/8 address is this machine's, so only the bind keeps it out.
        self.assertTrue(refused("127.0.0.2", port), "reachable on 127.0.0.2")
        self.assertTrue(refused("127.0.0.1", PORT), "reachable on the default port")

    def test_an_ipv6_address_is_served_and_ipv4_is_not(self):
        if not socket.has_ipv6:
            self.skipTest("no IPv6 on this machine")
        probe = socket.socket(socket.AF_INET6)
        try:
            probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no ::1 on this machine")
        finally:
            probe.close()
        port = PORT + 78
        server = Server(env={"LISTEN_ADDRESS": "::1", "PORT": str(port)}).wait_ready()
        self.addCleanup(server.stop)
        with socket.create_connection(("::1", port), timeout=5) as conn:
            conn.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.assertRegex(conn.recv(64), rb"^HTTP/1\.[01] 200 ")
        self.assertTrue(refused("127.0.0.1", port), "an IPv6 loopback server took IPv4 too")


if __name__ == "__main__":
    unittest.main()
