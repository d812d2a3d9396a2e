"""Requests made to look like someone else's, against the real binary: a
page of another site whose name was rebound to the club server (its Host
and Origin agree with each other, not with the server), and visitors behind
a TLS proxy, where the peer address is the proxy's and X-Forwarded-For names
the client, forged or not."""

import json
import socket
import time
import unittest
import urllib.parse

from harness import HOST, PORT, ServerTest, wait_until

REBOUND = "rebind.attacker.example:3000"
PASSWORD = "a long organiser passphrase"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class HostTest(ServerTest):
    def get(self, path, host):
        return self.server.request("GET", path, headers={"Host": host})

    def post(self, path, fields, host, extra=None):
        headers = {**FORM, "Host": host, "Origin": f"http://{host}", **(extra or {})}
        return self.server.request("POST", path, body=urllib.parse.urlencode(fields),
                                   headers=headers)

    def names(self):
        return [p["name"] for p in json.loads(self.server.get("/api/players").body)]

    def assertRefused(self, reply, what):
        self.assertEqual((reply.status, reply.text), (400, "Host not allowed"), what)
        self.assertTrue(reply.headers["content-type"].startswith("text/plain"), what)


class DefaultHosts(HostTest):
    def test_a_rebound_name_is_refused_on_writes_reads_and_kept_pages(self):
        self.assertEqual(self.get("/", "127.0.0.1:3000").status, 200)  # now a kept answer
        for path, fields in [("/players/new", {"name": "Mallory"}), ("/daily/send", {}),
                             ("/matches/1/delete", {})]:
            self.assertRefused(self.post(path, fields, REBOUND), path)
        for path in ["/", "/api/players", "/players/new", "/daily/public", "/no/such/page",
                     "/players/abc"]:
            self.assertRefused(self.get(path, REBOUND), path)
        self.assertNotIn("Mallory", self.names())

    def test_this_machine_answers_to_its_addresses_and_names(self):
        hostname = socket.gethostname()
        hosts = ["127.0.0.1:3000", "127.0.0.1", "[::1]:3000", "localhost:3000", "LocalHost",
                 f"{hostname}:3000", f"{hostname}.local:3000", f"{hostname.upper()}.LOCAL"]
        for i, host in enumerate(hosts):
            self.assertEqual(self.get("/", host).status, 200, host)
            reply = self.post("/players/new", {"name": f"Player {i}"}, host)
            self.assertEqual(reply.status, 303, host)
        self.assertEqual(len(self.names()), len(hosts))

    def test_http_1_0_without_a_host_is_served(self):
        with socket.create_connection((HOST, PORT), timeout=10) as s:
            s.sendall(b"GET /api/players HTTP/1.0\r\n\r\n")
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.0 200 ") or answer.startswith(b"HTTP/1.1 200 "),
                        answer[:80])


class ListedHostWithPassword(HostTest):
    server_env = {"ALLOWED_HOSTS": "club.example.org, club.example.org.local",
                  "ORGANISER_PASSWORD": PASSWORD}

    def test_only_the_listed_names_and_addresses(self):
        self.assertEqual(self.get("/", "club.example.org").status, 200)
        self.assertEqual(self.get("/", "Club.Example.Org:443").status, 200)
        self.assertEqual(self.get("/", "127.0.0.1:3000").status, 200)
        self.assertRefused(self.get("/", "localhost:3000"), "localhost is no longer listed")
        self.assertRefused(self.get("/login", REBOUND), "login form")
        # Refused before the login runs: no failure is counted or logged.
        self.assertRefused(self.post("/login", {"password": "guess"}, REBOUND), "login")
        reply = self.post("/login", {"password": PASSWORD, "next": "/players"}, "club.example.org")
        self.assertEqual((reply.status, reply.headers.get("location")), (303, "/players"))
        cookie = reply.headers["set-cookie"].split(";")[0]
        self.assertRefused(self.post("/players/new", {"name": "Mallory"}, REBOUND,
                                     {"Cookie": cookie}), "logged-in write")
        self.assertNotIn("Mallory", self.names())
        time.sleep(0.2)  # let the output pumps catch up
        self.assertFalse([l for l in self.server.stderr_lines if "Failed organiser login" in l])


class LoginThrottleTest(ServerTest):
    def login(self, password, forwarded_for=None):
        headers = dict(FORM)
        if forwarded_for is not None:
            headers["X-Forwarded-For"] = forwarded_for
        return self.server.request("POST", "/login",
                                   body=urllib.parse.urlencode({"password": password}),
                                   headers=headers).status

    def failures(self):
        return [l for l in self.server.stderr_lines if l.startswith("Failed organiser login")]


class BehindATrustedProxy(LoginThrottleTest):
    server_env = {"ORGANISER_PASSWORD": PASSWORD, "TRUSTED_PROXIES": "10.9.9.9, 127.0.0.1"}

    def test_two_clients_behind_one_proxy_are_throttled_apart(self):
        for _ in range(5):
            self.assertEqual(self.login("guess", "198.51.100.7"), 401)
        self.assertEqual(self.login(PASSWORD, "198.51.100.7"), 429)
        # The next visitor through the same proxy logs in at once.
        self.assertEqual(self.login(PASSWORD, "203.0.113.9"), 303)
        # A client that writes its own header gets the proxy's address appended after it.
        self.assertEqual(self.login(PASSWORD, "203.0.113.9, 198.51.100.7"), 429)
        time.sleep(0.2)  # let the output pumps catch up
        self.assertEqual([l for l in self.failures() if "198.51.100" in l or "203.0" in l],
                         ["Failed organiser login from 198.51.100.7"] * 5)

    def test_a_malformed_header_counts_against_the_proxy(self):
        for header in ["unknown", "198.51.100.8:4711", "198.51.100.8\t, <x>"]:
            self.assertEqual(self.login("guess", header), 401, header)
        self.assertTrue(wait_until(lambda: len(self.failures()) >= 3, 5.0), self.failures())
        self.assertEqual(self.failures()[-3:], ["Failed organiser login from 127.0.0.1"] * 3)


class WithoutTrustedProxies(LoginThrottleTest):
    server_env = {"ORGANISER_PASSWORD": PASSWORD}

    def test_a_forged_header_is_ignored(self):
        for i in range(5):
            self.assertEqual(self.login("guess", f"198.51.100.{i}"), 401)
        self.assertEqual(self.login(PASSWORD, "203.0.113.77"), 429)
        self.assertTrue(wait_until(lambda: len(self.failures()) == 5, 5.0), self.failures())
        self.assertEqual(self.failures(), ["Failed organiser login from 127.0.0.1"] * 5)


if __name__ == "__main__":
    unittest.main()
