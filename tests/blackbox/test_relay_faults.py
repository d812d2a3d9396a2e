"""Both send routes against relays that fail: one that is down, one that
refuses every recipient, ones that drop the connection in the middle of a
batch, one that holds its answers, and one that stalls after the first
message of a batch. Each batch still ends as a success
(303, the summary line with the true count, a failure line per recipient
that did not get its message), the password shows nowhere but in the login,
and while batches wait on the relay every page keeps answering."""

import base64
import contextlib
import http.client
import os
import socket
import sqlite3
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import HOST, PORT, Club, Server, wait_until  # noqa: E402
from smtp_relay import LOGIN, SmtpRelay  # noqa: E402

PASSWORD = "Rq7!relay-faults-pw-93kd"  # distinctive, so any leak of it is found
EMAILS = ["ann@example.com", "bob@example.com", "cy@example.com", "dee@example.com"]
SMTP_VERBS = {b"EHLO", b"HELO", b"STARTTLS", b"AUTH", b"MAIL", b"RCPT", b"DATA", b"RSET",
              b"NOOP", b"QUIT"}
SLOWDOWN = float(os.environ.get("RALLYBOARD_SLOWDOWN", "1"))
# A page that waits for a held batch fails here (more time under the sanitizers).
READ_TIMEOUT = 10.0 * SLOWDOWN


class Route:
    def __init__(self, name, path, location, line):
        self.name, self.path, self.location, self.line = name, path, location, line


def routes(club):
    return [
        Route("session", f"/sessions/{club.session}/send", "/sessions",
              "📧 Sent session summary to {}/{} recipients"),
        Route("daily", f"/daily/send?date={club.day}", "/daily",
              "📧 Sent daily summary (" + club.day + ") to {}/{} players"),
    ]


def closed_port():
    """A loopback port with nothing listening on it."""
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def eventually(check):
    return wait_until(check, 20.0, 0.02)


def without_login(transcript):
    """What a client sent, minus the AUTH command and its continuation lines."""
    kept, in_auth = [], False
    for line in transcript.split(b"\r\n"):
        verb = line.split(b" ", 1)[0].upper()
        if verb == b"AUTH":
            in_auth = True
        elif verb in SMTP_VERBS:
            in_auth = False
        if not in_auth:
            kept.append(line)
    return b"\r\n".join(kept)


@contextlib.contextmanager
def fixture(relay_options, emails=EMAILS, env=None):
    """A relay (None: nothing listening) and a server pointed at it, with one
    session of doubles matches among players who all have an address (one
    match for the four of EMAILS)."""
    relay = SmtpRelay(password=PASSWORD, **relay_options).start() if relay_options is not None \
        else None
    try:
        server_env = relay.server_env() if relay else {
            "SMTP_RELAY_HOST": HOST, "SMTP_PORT": str(closed_port()),
            "SMTP_SENDER_ADDRESS": LOGIN, "SMTP_PASSWORD": PASSWORD}
        server = Server(env=dict(server_env, **(env or {}))).wait_ready()
        try:
            club = Club(server)
            ids = [club.player(e.split("@")[0].title() + " Fault", e) for e in emails]
            for first in range(0, len(ids), 4):
                club.session = club.doubles(*ids[first:first + 4])
            if len(ids) > 4:  # each recording opens a session of its own: one evening
                db = sqlite3.connect(server.db_path, timeout=10, isolation_level=None)
                try:
                    db.execute("UPDATE matches SET session_id = ?", (club.session,))
                finally:
                    db.close()
            club.profile = ids[0]
            club.day = server.query("SELECT MAX(date(timestamp)) FROM matches")[0][0]
            yield relay, server, club
            # A sanitizer build reports on stderr and may not stop the server.
            reports = [line for line in server.stderr_lines
                       if "Sanitizer" in line or "runtime error:" in line]
            assert not reports, reports
        finally:
            server.stop()
    finally:
        if relay:
            relay.stop()


class Batch:
    """One send request and what it left on the console and at the relay."""

    def __init__(self, test, server, relay, route, send=True):
        self.test, self.server, self.relay, self.route = test, server, relay, route
        self.out_before = len(server.stdout_lines)
        self.err_before = len(server.stderr_lines)
        self.messages_before = len(relay.messages()) if relay else 0
        self.reply = server.request("POST", route.path) if send else None

    def failure_lines(self):
        return [line for line in self.server.stderr_lines[self.err_before:]
                if line.startswith("Failed to send to ")]

    def check(self, sent, total=len(EMAILS)):
        """The answer, the summary line, and one failure line per recipient
        the relay did not accept; returns the relay's accepted messages."""
        t, route = self.test, self.route
        if self.reply is not None:
            t.assertEqual((self.reply.status, self.reply.headers.get("location"), self.reply.body),
                          (303, route.location, b""), self.reply.body)
        line = route.line.format(sent, total)
        t.assertTrue(eventually(lambda: line in self.server.stdout_lines[self.out_before:]),
                     (line, self.server.stdout_lines[self.out_before:]))
        t.assertTrue(eventually(lambda: len(self.failure_lines()) >= total - sent))
        messages = self.relay.messages()[self.messages_before:] if self.relay else []
        accepted = [m["rcpt_tos"][0] for m in messages]
        t.assertEqual(len(accepted), sent)
        failed = sorted(line[len("Failed to send to "):].split(": ", 1)[0]
                        for line in self.failure_lines())
        t.assertEqual(failed, sorted(set(EMAILS) - set(accepted)), self.failure_lines())
        for line in self.failure_lines():
            t.assertTrue(line.split(": ", 1)[1].strip(), line)  # the client's error text
        return messages


class FaultTest(unittest.TestCase):
    def assertFlag(self, club, route, batches):
        # The session is marked once its batch has run, whatever the count;
        # the daily route writes nothing.
        want = 1 if route.name == "session" and batches else 0
        self.assertEqual(club.summary_sent(club.session), want)

    def assertPasswordOnlyInLogin(self, server, relay, club):
        pages = ["/", "/leaderboard", "/matches", "/players", f"/players/{club.profile}",
                 "/sessions", f"/sessions/{club.session}/preview", f"/daily?date={club.day}",
                 f"/daily/public?date={club.day}", "/api/players", "/api/leaderboard"]
        secret = PASSWORD.encode()
        forms = [secret, base64.b64encode(secret),
                 base64.b64encode(b"\0" + LOGIN.encode() + b"\0" + secret)]
        for path in pages:
            body = server.get(path).body
            for form in forms:
                self.assertNotIn(form, body, path)
        for line in server.stdout_lines + server.stderr_lines:
            self.assertNotIn(PASSWORD, line)
        if relay is None:
            return
        for m in relay.messages():
            for form in forms:
                self.assertNotIn(form, m["data"])
        logins = 0
        for peer, transcript in relay.received().items():
            rest = without_login(transcript)
            logins += rest != transcript
            for form in forms:
                self.assertNotIn(form, rest, peer)
        self.assertGreater(logins, 0)  # the login itself was there to be left out
        self.assertTrue(all(r["tls"] for r in relay.records() if r["event"] == "auth"))


class RelayDownOrRefusing(FaultTest):
    def test_nothing_listening(self):
        for route_index in range(2):
            with fixture(None) as (relay, server, club):
                route = routes(club)[route_index]
                with self.subTest(route.name):
                    Batch(self, server, relay, route).check(sent=0)
                    self.assertFlag(club, route, batches=1)
                    self.assertPasswordOnlyInLogin(server, relay, club)

    def test_every_recipient_refused(self):
        for route_index in range(2):
            with fixture({"refuse": EMAILS}) as (relay, server, club):
                route = routes(club)[route_index]
                with self.subTest(route.name):
                    batch = Batch(self, server, relay, route)
                    batch.check(sent=0)
                    self.assertEqual(sorted(batch.failure_lines()),
                                     [f"Failed to send to {e}: RCPT failed: 550" for e in EMAILS])
                    refused = [r["rcpt"] for r in relay.records() if r["event"] == "refused"]
                    self.assertEqual(sorted(refused), EMAILS)  # each tried once, none retried
                    self.assertFlag(club, route, batches=1)
                    self.assertPasswordOnlyInLogin(server, relay, club)


class ConnectionDroppedMidBatch(FaultTest):
    # (relay options, messages the relay accepts of the four)
    CASES = [
        # The second message's data arrives and the connection closes unanswered:
        # that recipient fails, the rest go over a new connection.
        ({"close_at": 2}, 3),
        # Closed after the first message was accepted, silently or with 421 as a
        # relay at its per-connection limit does: the next ones connect anew.
        ({"close_after": 1}, 4),
        ({"close_after": 1, "say_closing": True}, 4),
        # The relay goes away: the rest fail without waiting on it.
        ({"close_at": 2, "go_down": True}, 1),
        ({"close_after": 1, "go_down": True}, 1),
    ]

    def test_drops(self):
        for options, sent in self.CASES:
            for route_index in range(2):
                with fixture(options) as (relay, server, club):
                    route = routes(club)[route_index]
                    with self.subTest(route=route.name, **options):
                        batch = Batch(self, server, relay, route)
                        batch.check(sent=sent)
                        dropped = [r for r in relay.records() if r["event"] == "dropped"]
                        self.assertEqual(len(dropped), 1)
                        if "close_at" in options:  # the lost message is not counted
                            lost = dropped[0]["rcpt_tos"][0]
                            self.assertIn(f"Failed to send to {lost}: ",
                                          "\n".join(batch.failure_lines()))
                        self.assertFlag(club, route, batches=1)
                        self.assertPasswordOnlyInLogin(server, relay, club)
                        # The server is unharmed and serves the next request.
                        self.assertEqual(server.get("/").status, 200)


class SlowRelay(FaultTest):
    """Batches held by the relay until released: six at once, more than the
    send lane's threads and more than the database's connections."""

    BATCHES = 6

    def read_every_page(self, server, club):
        pages = ["/", "/leaderboard", "/matches", "/players", f"/players/{club.profile}",
                 f"/daily?date={club.day}", "/sessions", "/daily/public", "/api/leaderboard"]
        slowest = 0.0
        for path in pages:
            start = time.monotonic()
            conn = http.client.HTTPConnection(HOST, PORT, timeout=READ_TIMEOUT)
            try:
                conn.request("GET", path)
                res = conn.getresponse()
                res.read()
                self.assertEqual(res.status, 200, path)
            finally:
                conn.close()
            slowest = max(slowest, time.monotonic() - start)
        return slowest

    def test_pages_answer_while_batches_wait(self):
        with fixture({"hold": True}) as (relay, server, club):
            session, daily = routes(club)
            replies = {}

            def post(key, route):
                batch = Batch(self, server, relay, route, send=False)
                replies[key] = batch
                batch.reply = server.request("POST", route.path)

            first = threading.Thread(target=post, args=(0, session))
            first.start()
            self.assertTrue(relay.wait_for(
                lambda rs: any(r["event"] == "holding" for r in rs)))
            slowest = self.read_every_page(server, club)

            # More batches, of both routes, while the first is held.
            threads = [first]
            for key in range(1, self.BATCHES):
                t = threading.Thread(target=post, args=(key, daily if key % 2 else session))
                t.start()
                threads.append(t)
            self.assertTrue(relay.wait_for(
                lambda rs: len([r for r in rs if r["event"] == "holding"]) >= 4))
            slowest = max(slowest, self.read_every_page(server, club))
            # Writes too: no batch holds a database connection while it waits.
            self.assertEqual(server.post_form("/players/new", {"name": "Late", "email": ""}).status,
                             303)
            # A browser that gives up on its send leaves its batch to finish.
            conn = http.client.HTTPConnection(HOST, PORT, timeout=READ_TIMEOUT)
            conn.request("POST", session.path)
            conn.close()
            slowest = max(slowest, self.read_every_page(server, club))

            # Nothing has gone out yet, and every send is still waiting.
            self.assertEqual(relay.messages(), [])
            self.assertTrue(all(t.is_alive() for t in threads))
            print(f"\nslowest page during held batches: {slowest * 1000:.0f} ms", file=sys.stderr)

            relay.release()
            for t in threads:
                t.join(60)
                self.assertFalse(t.is_alive())
            # Seven batches of four, the abandoned one included.
            self.assertTrue(relay.wait_for(lambda rs: len(
                [r for r in rs if r["event"] == "message"]) == 4 * (self.BATCHES + 1)))
            for key, batch in replies.items():
                t_reply = batch.reply
                self.assertEqual((t_reply.status, t_reply.headers.get("location")),
                                 (303, batch.route.location))
            out = server.stdout_lines
            self.assertTrue(eventually(lambda: out.count(session.line.format(4, 4)) == 4))
            self.assertTrue(eventually(lambda: out.count(daily.line.format(4, 4)) == 3))
            self.assertEqual([line for line in server.stderr_lines
                              if line.startswith("Failed to send to ")], [])
            self.assertEqual(club.summary_sent(club.session), 1)
            self.assertPasswordOnlyInLogin(server, relay, club)


class FullMailLane(FaultTest):
    """A send beyond the mail lane's room (its four threads all held, no room
    to wait here) is turned away at once through the send's own failure
    path: a failure line per recipient, the summary line with 0, the usual
    redirect, nothing mailed and the session left unsent."""

    def test_a_send_beyond_the_room_fails_at_once(self):
        with fixture({"hold": True}, env={"MAX_QUEUED_SENDS": "0"}) as (relay, server, club):
            session, daily = routes(club)
            held = [threading.Thread(target=server.request, args=("POST", daily.path))
                    for _ in range(4)]
            for t in held:
                t.start()
            self.assertTrue(relay.wait_for(
                lambda rs: len([r for r in rs if r["event"] == "holding"]) >= 4))
            batch = Batch(self, server, relay, session)
            batch.check(sent=0)
            self.assertTrue(all(line.endswith(": the mail lane is busy, try again shortly")
                                for line in batch.failure_lines()), batch.failure_lines())
            self.assertEqual(club.summary_sent(club.session), 0)
            relay.release()
            for t in held:
                t.join(60)
                self.assertFalse(t.is_alive())


class RelayStallsAfterTheFirst(FaultTest):
    """A club's batch to a relay that accepts the first message and never
    answers the next: the batch ends at its time limit (SMTP_BATCH_SECONDS,
    short here) instead of a minute per recipient, with every recipient on
    the console exactly once."""

    EMAILS = [f"member{i:02d}@example.com" for i in range(24)]
    LIMIT = max(3, round(1.5 * SLOWDOWN))
    SLACK = 3.0 * SLOWDOWN  # the client notices within about a second

    def test_batch_ends_at_its_limit(self):
        for route_index in range(2):
            with fixture({"hold_from": 2}, emails=self.EMAILS,
                         env={"SMTP_BATCH_SECONDS": str(self.LIMIT)}) as (relay, server, club):
                route = routes(club)[route_index]
                with self.subTest(route.name):
                    batch = Batch(self, server, relay, route, send=False)
                    start = time.monotonic()
                    batch.reply = server.request("POST", route.path)
                    took = time.monotonic() - start
                    self.assertEqual((batch.reply.status, batch.reply.headers.get("location")),
                                     (303, route.location))
                    self.assertGreaterEqual(took, self.LIMIT - 0.5)
                    self.assertLess(took, self.LIMIT + self.SLACK)
                    print(f"\n{route.name}: {len(self.EMAILS)} recipients, limit {self.LIMIT} s, "
                          f"answered after {took:.2f} s", file=sys.stderr)

                    line = route.line.format(1, len(self.EMAILS))
                    self.assertTrue(eventually(lambda: line in server.stdout_lines[batch.out_before:]),
                                    (line, server.stdout_lines[batch.out_before:]))
                    accepted = [m["rcpt_tos"][0] for m in relay.messages()]
                    self.assertEqual(len(accepted), 1)
                    # The console's two streams are read apart: the summary
                    # line may be in before the failure lines written ahead of it.
                    self.assertTrue(eventually(lambda: len(batch.failure_lines()) >=
                                               len(self.EMAILS) - 1), batch.failure_lines())
                    failed = [line[len("Failed to send to "):].split(": ", 1)
                              for line in batch.failure_lines()]
                    self.assertEqual(sorted(email for email, _ in failed),
                                     sorted(set(self.EMAILS) - set(accepted)))
                    self.assertEqual({error for _, error in failed},
                                     {f"the batch's time limit of {self.LIMIT} s ran out"})
                    self.assertFlag(club, route, batches=1)
                    self.assertEqual(server.get("/").status, 200)


if __name__ == "__main__":
    unittest.main()
