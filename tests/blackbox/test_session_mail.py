"""Session summaries mailed by the real binary through a real SMTP relay on
loopback (STARTTLS, login, a certificate made for this run): what arrives,
what the console says, and what never leaves the server."""

import email
import email.policy
import email.utils
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Club, Server, wait_until  # noqa: E402
from smtp_relay import PASSWORD, SmtpRelay  # noqa: E402

SUBJECT = "🏓 Pickleball Session Summary"
HEADERS = ["From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type",
           "Content-Transfer-Encoding"]
STEP = (4 / 11 * 0.5 + 1) * 32  # an 11-7 win

SENT_LINE = "📧 Sent session summary to {}/{} recipients"


def parse(raw):
    return email.message_from_bytes(raw, policy=email.policy.default)


def expected_document(date, team1, team2, singles, doubles):
    """The e-mail as the summary's layout defines it, for one match won by team 1."""
    h2 = "color: #333; border-bottom: 2px solid #003594; padding-bottom: 10px;"
    medals = ["🥇", "🥈", "🥉", "", ""]

    def places(rows):
        return "".join(f"<tr><td>{medals[i]} {i + 1}. {name}</td>"
                       f"<td style='text-align:right;'>{rating}</td></tr>"
                       for i, (name, rating) in enumerate(rows))

    return (
        "<!DOCTYPE html>\n<html>\n<head><meta charset=\"UTF-8\"></head>\n"
        "<body style=\"font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Arial, "
        "sans-serif; background: #f5f5f5; padding: 20px;\">\n"
        "<div style=\"max-width: 600px; margin: 0 auto; background: white; padding: 30px; "
        "border-radius: 12px;\">\n"
        "<h1 style=\"color: #003594; text-align: center;\">🏓 Pickleball Session Summary</h1>\n"
        f"<h2 style=\"{h2}\">🎾 Match Results</h2>\n"
        f"<h3 style='color:#003594;margin-top:20px;'>📅 {date}</h3><table style='width:100%;'>"
        f"<tr><td><strong>DOUBLES</strong></td><td>{team1} vs {team2}</td><td>11-7</td>"
        f"<td style='color:#28a745;'>{team1} wins</td></tr></table>\n"
        f"<h2 style=\"{h2} margin-top: 30px;\">📊 Top Singles</h2>\n"
        f"<table style=\"width: 100%;\">{places(singles)}</table>\n"
        f"<h2 style=\"{h2} margin-top: 30px;\">📊 Top Doubles</h2>\n"
        f"<table style=\"width: 100%;\">{places(doubles)}</table>\n"
        "<p style=\"text-align: center; margin-top: 30px; color: #666; font-size: 12px;\">"
        "Rallyboard Tracker - Glicko-2 Rating System</p>\n</div>\n</body>\n</html>\n"
    ).encode()


class RelayTest(unittest.TestCase):
    relay_options = {}

    @classmethod
    def setUpClass(cls):
        cls.relay = SmtpRelay(**cls.relay_options).start()
        try:
            cls.server = Server(env=cls.relay.server_env()).wait_ready()
        except Exception:
            cls.relay.stop()
            raise
        cls.club = Club(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.relay.stop()

    def sent_lines(self):
        return [line for line in self.server.stdout_lines if line.startswith("📧 Sent session")]

    def send(self, session):
        before = len(self.relay.messages())
        lines_before = len(self.sent_lines())
        failures_before = len(self.failure_lines())
        reply = self.server.request("POST", f"/sessions/{session}/send")
        self.assertEqual((reply.status, reply.headers.get("location"), reply.body),
                         (303, "/sessions", b""), reply.body)
        # The console's two streams are read by threads of their own: the
        # batch's lines may come just after the answer, and the summary line
        # ("k/n") before the n - k failure lines written ahead of it.
        wait_until(lambda: len(self.sent_lines()) != lines_before, 10, 0.02)
        counts = re.search(r"(\d+)/(\d+) recipients", self.sent_lines()[-1])
        if counts:
            missed = int(counts.group(2)) - int(counts.group(1))
            wait_until(lambda: len(self.failure_lines()) - failures_before >= missed, 10, 0.02)
        return self.relay.messages()[before:]

    def failure_lines(self):
        return [line for line in self.server.stderr_lines if line.startswith("Failed to send to ")]

    def assertNoPasswordAnywhere(self, *extra):
        outputs = self.server.stdout_lines + self.server.stderr_lines
        for text in outputs:
            self.assertNotIn(PASSWORD, text)
        for blob in extra:
            self.assertNotIn(PASSWORD.encode(), blob)


class MailedSummary(RelayTest):
    """Three recipients, the second in the database's order refused by the relay."""

    def test_three_recipients_second_refused(self):
        c = self.club
        ann = c.player("Ann", "ann@example.com", 1510, 1600)
        bob = c.player("Bob Stone", "bob@example.com", 1520, 1580)
        zoe = c.player('Zoë "Z" Ünal', "zoe@example.com", 1530, 1560)
        dee = c.player("Dee", "", 1540, 1540)
        c.player("Eve", "", 1505, 1400)  # never played, still in the top five
        session = c.doubles(ann, bob, zoe, dee)
        order = c.send_order(session)
        self.assertEqual(len(order), 3)
        refused = order[1][1]
        self.relay.refuse({refused})
        failures_before = len(self.failure_lines())

        messages = self.send(session)

        self.assertIn(SENT_LINE.format(2, 3), self.server.stdout_lines)
        failures = self.failure_lines()[failures_before:]
        self.assertEqual(failures, [f"Failed to send to {refused}: RCPT failed: 550"])
        # One message per accepted recipient, in the database's order.
        self.assertEqual([m["rcpt_tos"] for m in messages],
                         [[order[0][1]], [order[2][1]]])

        date = self.server.query("SELECT date(timestamp) FROM matches")[0][0]
        body = expected_document(
            date, "Ann &amp; Bob Stone", "Dee &amp; Zoë &quot;Z&quot; Ünal",
            singles=[("Dee", 1540), ("Zoë &quot;Z&quot; Ünal", 1530), ("Bob Stone", 1520),
                     ("Ann", 1510), ("Eve", 1505)],
            doubles=[("Ann", round(1600 + STEP)), ("Bob Stone", round(1580 + STEP)),
                     ("Zoë &quot;Z&quot; Ünal", round(1560 - STEP)), ("Dee", round(1540 - STEP)), ("Eve", 1400)])
        ids = set()
        for m, (name, address) in zip(messages, [order[0], order[2]]):
            self.assertTrue(m["tls"])
            self.assertEqual(m["login"], self.relay.login)
            self.assertEqual(m["mail_from"], self.relay.login)
            raw = m["data"]
            self.assertNotIn(b"\n", raw.replace(b"\r\n", b""))
            for line in raw.split(b"\r\n"):
                self.assertLessEqual(len(line), 78)
            msg = parse(raw)
            self.assertEqual(list(msg.keys()), HEADERS)
            self.assertEqual(msg["From"], f"Rallyboard <{self.relay.login}>")
            self.assertEqual(msg["To"].addresses[0].display_name, name)
            self.assertEqual(msg["To"].addresses[0].addr_spec, address)
            self.assertEqual(len(msg["To"].addresses), 1)
            self.assertEqual(msg["Subject"], SUBJECT)
            self.assertEqual(msg.get_content_type(), "text/html")
            self.assertEqual(msg.get_content_charset(), "utf-8")
            self.assertEqual(msg["MIME-Version"], "1.0")
            self.assertIsNotNone(email.utils.parsedate_to_datetime(msg["Date"]))
            ids.add(msg["Message-ID"])
            self.assertEqual(msg.get_payload(decode=True), body)
        self.assertEqual(len(ids), 2)

        # The flag is set; the preview shows the notice and no button.
        self.assertEqual(c.summary_sent(session), 1)
        preview = self.server.get(f"/sessions/{session}/preview")
        self.assertIn("✅ This session summary has already been sent.", preview.text)
        self.assertNotIn("<form", preview.text)
        self.assertNoPasswordAnywhere(preview.body, *[m["data"] for m in messages])

        # A second post mails everybody again, over one connection when
        # nobody is refused.
        self.relay.refuse(set())
        before = len([r for r in self.relay.records() if r["event"] == "connect"])
        again = self.send(session)
        self.assertEqual(len(again), 3)
        self.assertEqual(len({tuple(m["peer"]) for m in again}), 1)
        connects = [r for r in self.relay.records() if r["event"] == "connect"]
        self.assertEqual(len(connects) - before, 1)
        self.assertIn(SENT_LINE.format(3, 3), self.server.stdout_lines)

    def test_hostile_names_and_addresses_add_no_header_or_recipient(self):
        c = self.club
        ids = [c.player(f"Hostile {i}", f"h{i}@example.com", 1000, 1000) for i in range(4)]
        session = c.doubles(*ids)
        c.rename(ids[0], "Mal\r\nBcc: evil@example.com", "mal@example.com")
        c.rename(ids[1], "Amy", "amy@example.com\r\nBcc: evil@example.com")
        c.rename(ids[2], 'Lee, "Ace" <x@evil.example>', "lee@example.com")
        c.rename(ids[3], "Zoë Ünal 🏓", "a@example.com, b@example.com")
        failures_before = len(self.failure_lines())

        messages = self.send(session)

        self.assertIn(SENT_LINE.format(1, 4), self.server.stdout_lines, self.server.stderr_lines)
        self.assertEqual([m["rcpt_tos"] for m in messages], [["lee@example.com"]])
        msg = parse(messages[0]["data"])
        self.assertEqual(list(msg.keys()), HEADERS)
        self.assertEqual([(a.display_name, a.addr_spec) for a in msg["To"].addresses],
                         [('Lee, "Ace" <x@evil.example>', "lee@example.com")])
        self.assertNotIn(b"evil@example.com", messages[0]["data"])
        lines = self.failure_lines()[failures_before:]
        self.assertEqual(sorted(lines), sorted([
            "Failed to send to mal@example.com: the name contains a control character",
            "Failed to send to amy@example.com\\x0d\\x0aBcc: evil@example.com: "
            "the address contains a control character",
            "Failed to send to a@example.com, b@example.com: the address is not one mailbox",
        ]))
        self.assertFalse(any(line.startswith("Bcc:") for line in self.server.stderr_lines))
        self.assertFalse(any(r.get("rcpt") == "evil@example.com" for r in self.relay.records()))

    def test_refusals_before_sending(self):
        missing = self.server.get("/sessions/987654/preview")
        self.assertEqual((missing.status, missing.text), (404, "Session not found"))
        self.assertEqual(self.server.request("POST", "/sessions/abc/send").status, 400)
        c = self.club
        ids = [c.player(f"Quiet {i}", "", 1000, 1000) for i in range(4)]
        session = c.doubles(*ids)
        before = len(self.relay.messages())
        for target in (session, 987654):
            reply = self.server.request("POST", f"/sessions/{target}/send")
            self.assertEqual((reply.status, reply.text), (400, "No recipients with email addresses"))
        self.assertEqual(c.summary_sent(session), 0)
        self.assertEqual(len(self.relay.messages()), before)


class RelayWithoutStartTls(RelayTest):
    relay_options = {"starttls": False}

    def test_the_summary_is_never_sent_in_the_clear(self):
        c = self.club
        ids = [c.player(f"P{i}", f"p{i}@example.com") for i in range(4)]
        session = c.doubles(*ids)
        self.assertEqual(self.send(session), [])
        self.assertIn(SENT_LINE.format(0, 4), self.server.stdout_lines)
        self.assertEqual(len(self.failure_lines()), 4)
        events = {r["event"] for r in self.relay.records()}
        self.assertNotIn("auth", events)
        self.assertNotIn("message", events)
        self.assertEqual(c.summary_sent(session), 1)
        self.assertNoPasswordAnywhere()


class UnusableMailSettings(unittest.TestCase):
    """Each case: a server with settings that cannot deliver; the request
    still ends in order and the password shows nowhere."""

    @classmethod
    def setUpClass(cls):
        cls.relay = SmtpRelay().start()

    @classmethod
    def tearDownClass(cls):
        cls.relay.stop()

    def batch(self, env):
        server = Server(env=env).wait_ready()
        try:
            c = Club(server)
            ids = [c.player(f"P{i}", f"p{i}@example.com") for i in range(4)]
            session = c.doubles(*ids)
            reply = server.request("POST", f"/sessions/{session}/send")
            return reply, server.stdout_lines, server.stderr_lines, c.summary_sent(session)
        finally:
            server.stop()

    def test_missing_settings_answer_500_naming_the_setting(self):
        full = self.relay.server_env()
        for name in ("SMTP_RELAY_HOST", "SMTP_SENDER_ADDRESS", "SMTP_PASSWORD"):
            with self.subTest(name):
                env = dict(full, **{name: ""})
                reply, out, err, flag = self.batch(env)
                self.assertEqual((reply.status, reply.text), (500, f"{name} is not set"))
                self.assertEqual(flag, 0)
                for line in out + err:
                    self.assertNotIn(PASSWORD, line)

    def test_a_relay_that_cannot_be_used_fails_every_recipient(self):
        base = self.relay.server_env()
        no_ca = {k: v for k, v in base.items() if k != "SMTP_CA_FILE"}
        cases = {
            "wrong password": dict(base, SMTP_PASSWORD="not-the-password"),
            "certificate not trusted": dict(no_ca, SMTP_CA_FILE="/etc/ssl/certs/ca-certificates.crt"),
            "nothing listening": dict(base, SMTP_PORT="1"),
            "host does not resolve": dict(base, SMTP_RELAY_HOST="relay.invalid"),
        }
        for why, env in cases.items():
            with self.subTest(why):
                before = len(self.relay.messages())
                reply, out, err, flag = self.batch(env)
                self.assertEqual((reply.status, reply.headers.get("location")), (303, "/sessions"))
                self.assertIn(SENT_LINE.format(0, 4), out)
                failures = [line for line in err if line.startswith("Failed to send to ")]
                self.assertEqual(len(failures), 4, err)
                self.assertEqual(len(self.relay.messages()), before)
                self.assertEqual(flag, 1)
                for line in out + err:
                    self.assertNotIn(PASSWORD, line)
        # The refused login was tried once for the whole batch, not per recipient.
        logins = [r for r in self.relay.records() if r["event"] == "auth" and not r["ok"]]
        self.assertEqual(len(logins), 1)


if __name__ == "__main__":
    unittest.main()
