"""SIGTERM, as `systemctl stop` and every upgrade send it, in the middle of a
session's mail batch to a slow relay: the request still gets its answer,
every recipient is either mailed once or reported failed (never both, never
twice), the summary line tells the truth, the session is marked as a batch
marks it, and the process exits 0 in good time."""

import os
import re
import signal
import sqlite3
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Server, wait_until  # noqa: E402
from smtp_relay import SmtpRelay  # noqa: E402

SLOWDOWN = float(os.environ.get("RALLYBOARD_SLOWDOWN", "1"))
PLAYERS = 52  # thirteen doubles matches in one session: 52 recipients


def one_session_of_doubles(db_path, player_ids):
    """A session with a doubles match for every four players, written the
    way the recorder stores it; returns the session id."""
    db = sqlite3.connect(db_path, timeout=10)
    try:
        session = db.execute("INSERT INTO sessions (notes) VALUES ('Club night')").lastrowid
        for i in range(0, len(player_ids), 4):
            match = db.execute(
                "INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
                "VALUES (?, 'doubles', 11, 7)", (session,)).lastrowid
            for seat, player in enumerate(player_ids[i:i + 4]):
                team, change = (1, 32.0) if seat < 2 else (2, -32.0)
                db.execute(
                    "INSERT INTO match_participants (match_id, player_id, team, rating_before, "
                    "rd_before, volatility_before, rating_after, rd_after, volatility_after, "
                    "rating_change) VALUES (?, ?, ?, 1500, 350, 0.06, ?, 350, 0.06, ?)",
                    (match, player, team, 1500 + change, change))
        db.commit()
        return session
    finally:
        db.close()


class StopDuringABatch(unittest.TestCase):
    def test_sigterm_mid_batch_accounts_for_every_recipient(self):
        relay = SmtpRelay(slow=0.1).start()
        server = Server(env=relay.server_env()).wait_ready()
        try:
            emails = [f"player{i}@example.com" for i in range(PLAYERS)]
            ids = [server.add_player(f"Player {i}", email) for i, email in enumerate(emails)]
            session = one_session_of_doubles(server.db_path, ids)

            reply = {}
            sender = threading.Thread(target=lambda: reply.update(
                r=server.post_form(f"/sessions/{session}/send")))
            sender.start()
            self.assertTrue(relay.wait_for(
                lambda rs: sum(r["event"] == "message" for r in rs) >= 10, 30 * SLOWDOWN))
            stopped_at = time.monotonic()
            os.kill(server.pid, signal.SIGTERM)

            sender.join(60 * SLOWDOWN)
            self.assertFalse(sender.is_alive(), "the send request got no answer")
            self.assertEqual(reply["r"].status, 303)
            self.assertEqual(reply["r"].headers.get("location"), "/sessions")
            self.assertEqual(server.wait_exit(60 * SLOWDOWN), 0)
            self.assertLess(time.monotonic() - stopped_at, 20 * SLOWDOWN)

            mailed = [rcpt for m in relay.messages() for rcpt in m["rcpt_tos"]]
            self.assertEqual(len(mailed), len(set(mailed)), "someone was mailed twice")
            self.assertLess(len(mailed), PLAYERS, "the stop did not cut the batch short")
            # Pumps of the exited process may still be reading its last lines.
            wait_until(lambda: any("Sent session summary" in line for line in
                                   server.stdout_lines), 5)
            summary = [line for line in server.stdout_lines if "Sent session summary" in line]
            self.assertEqual(summary, [f"📧 Sent session summary to {len(mailed)}/{PLAYERS} "
                                       "recipients"])
            failed = [m.group(1) for line in server.stderr_lines
                      if (m := re.match(r"Failed to send to (\S+): ", line))]
            self.assertEqual(len(failed), len(set(failed)))
            self.assertEqual(sorted(mailed + failed), sorted(emails))
            self.assertEqual(server.query("SELECT summary_sent FROM sessions WHERE id = ?",
                                          (session,))[0][0], 1)
        finally:
            server.stop()
            relay.stop()


if __name__ == "__main__":
    unittest.main()
