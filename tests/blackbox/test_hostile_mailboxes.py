"""Names and addresses stored by another program, legal and hostile, through
the daily page's marks and count and through a real SMTP relay on loopback:
the page promises exactly the players the server then mails, and nothing
in a name or address adds a header or a recipient."""

import email
import email.policy
import html
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Club, Server, add_match, wait_until  # noqa: E402
from smtp_relay import SmtpRelay  # noqa: E402

DAY = "2024-03-10"

# (name, address, can be mailed)
MAILBOXES = [
    ("Ann\tLee", "ann@example.com", True),  # folding white space of a display name
    ("Zoë Ünal 🏓", "zoe@example.com", True),
    ('Lee, "Ace" <x@evil.example>', "lee@example.com", True),
    ("O'Hara\t\t", "first.last+tag@example.org", True),
    ("Mal\r\nBcc: evil@example.com", "mal@example.com", False),
    ("Fold\r\n\tBcc: evil@example.com", "fold@example.com", False),
    ("Nel\u0085Bcc: evil@example.com", "nel@example.com", False),
    ("Amy", "amy@example.com\r\nBcc: evil@example.com", False),
    ("Two", "a@example.com, evil@example.com", False),
    ("Tabby", "tab\t@example.com", False),
]
ROW = re.compile(r"<tr><td>([^<]*)</td><td>(✅|❌)</td>")


class HostileMailboxes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = SmtpRelay().start()
        try:
            cls.server = Server(env=cls.relay.server_env()).wait_ready()
        except Exception:
            cls.relay.stop()
            raise
        club = Club(cls.server)
        ids = cls.server.add_players(*[f"Player {i}" for i in range(len(MAILBOXES))])
        for pid, (name, address, _) in zip(ids, MAILBOXES):
            club.rename(pid, name, address)
        for at, seats in [("10:00", ids[0:4]), ("11:00", ids[4:8]), ("12:00", ids[8:10])]:
            half = len(seats) // 2
            add_match(cls.server.db_path, "doubles" if half == 2 else "singles", 11, 7,
                      f"{DAY} {at}:00",
                      [(p, 1 if k < half else 2, 5.0 if k < half else -5.0, 1500.0)
                       for k, p in enumerate(seats)])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.relay.stop()

    def test_the_page_promises_exactly_who_is_mailed(self):
        mailable = [(n, a) for n, a, ok in MAILBOXES if ok]
        page = self.server.get(f"/daily?date={DAY}").text
        marks = {html.unescape(name): mark for name, mark in ROW.findall(page)}
        self.assertEqual(marks, {n: "✅" if ok else "❌" for n, _, ok in MAILBOXES})
        self.assertIn(f"Send daily summary to {len(mailable)} player(s)?", page)

        reply = self.server.request("POST", f"/daily/send?date={DAY}")
        self.assertEqual((reply.status, reply.headers.get("location")), (303, "/daily"))
        sent = f"📧 Sent daily summary ({DAY}) to {len(mailable)}/{len(MAILBOXES)} players"
        self.assertTrue(wait_until(lambda: sent in self.server.stdout_lines, 10.0, 0.02),
                        (self.server.stdout_lines, self.server.stderr_lines))

        messages = self.relay.messages()
        self.assertEqual(sorted(r for m in messages for r in m["rcpt_tos"]),
                         sorted(a for _, a in mailable))
        for m in messages:
            self.assertNotIn(b"evil@example.com", m["data"])
            msg = email.message_from_bytes(m["data"], policy=email.policy.default)
            (to,) = msg["To"].addresses
            self.assertEqual(to.display_name, dict((a, n) for n, a in mailable)[to.addr_spec])
            self.assertNotIn("Bcc", msg)
        self.assertFalse(any(r.get("rcpt", "").endswith("evil@example.com")
                             for r in self.relay.records()))
        def failures():
            return [l for l in self.server.stderr_lines if l.startswith("Failed to send to")]
        # The console's streams are read apart: the failure lines, written
        # before the summary line, may be read after it.
        wait_until(lambda: len(failures()) >= len(MAILBOXES) - len(mailable), 10.0, 0.02)
        self.assertEqual(len(failures()), len(MAILBOXES) - len(mailable), failures())


if __name__ == "__main__":
    unittest.main()
