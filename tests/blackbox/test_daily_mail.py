"""The daily summary mailed by the real binary through a real SMTP relay on
loopback: one message per player of the day with an address, the console
lines, and the chart images' addresses in the decoded body."""

import email
import email.policy
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Server, add_match, wait_until  # noqa: E402
from smtp_relay import SmtpRelay  # noqa: E402

SERVICE = "https://charts.example"
DAY = "2024-03-10"


class DailyMail(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = SmtpRelay().start()
        try:
            env = dict(cls.relay.server_env(), CHART_IMAGE_SERVICE=SERVICE)
            cls.server = Server(env=env).wait_ready()
        except Exception:
            cls.relay.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.relay.stop()

    def test_the_days_players_get_one_message_each(self):
        ann = self.server.add_player("Ann Lee", "ann@example.com")
        tom = self.server.add_player("Tom&Jerry <b>", "tom@example.com")
        cy = self.server.add_player("Cy", "cy@example.com")
        dee = self.server.add_player("Dee", "")
        add_match(self.server.db_path, "doubles", 11, 7, f"{DAY} 14:00:00",
                  [(ann, 1, 37.8, 1537.8), (tom, 1, 37.8, 1537.8),
                   (cy, 2, -37.8, 1462.2), (dee, 2, -37.8, 1462.2)])
        add_match(self.server.db_path, "singles", 11, 11, f"{DAY} 15:00:00",
                  [(ann, 1, -32.0, 1468.0), (cy, 2, 32.0, 1532.0)])
        self.relay.refuse({"cy@example.com"})

        reply = self.server.request("POST", f"/daily/send?date={DAY}")
        self.assertEqual((reply.status, reply.headers.get("location"), reply.body),
                         (303, "/daily", b""))
        # The console is read by another thread: the lines may come just after the answer.
        self.assertTrue(wait_until(
            lambda: f"📧 Sent daily summary ({DAY}) to 2/3 players" in self.server.stdout_lines,
            10.0, 0.02), self.server.stdout_lines)
        self.assertTrue(wait_until(
            lambda: any(line.startswith("Failed to send to cy@example.com: ")
                        for line in self.server.stderr_lines), 10.0, 0.02),
            self.server.stderr_lines)
        messages = self.relay.messages()
        self.assertEqual(sorted(m["rcpt_tos"][0] for m in messages),
                         ["ann@example.com", "tom@example.com"])
        for m in messages:
            msg = email.message_from_bytes(m["data"], policy=email.policy.default)
            self.assertEqual(msg["Subject"], f"🏓 Pickleball Daily Summary - {DAY}")
            body = msg.get_payload(decode=True).decode()
            self.assertNotIn("<script", body)
            self.assertIn(f'<p style="text-align: center; color: #666;">{DAY}</p>', body)
            self.assertIn("<td>Ann Lee &amp; Tom&amp;Jerry &lt;b&gt; def. Cy &amp; Dee</td>"
                          "<td>11-7</td>", body)
            self.assertIn("<td>Cy def. Ann Lee</td><td>11-11</td>", body)
            # Both chart images; a name's & and + cannot cut the address short.
            self.assertIn(f'<img src="{SERVICE}/chart?c=', body)
            self.assertIn("alt=\"Doubles Rating Chart\"", body)
            self.assertIn("%22label%22:%22Tom%26Jerry%22", body)
            self.assertIn("&amp;w=500&amp;h=250&amp;bkg=white\" alt=\"Singles Rating Chart\"", body)


if __name__ == "__main__":
    unittest.main()
