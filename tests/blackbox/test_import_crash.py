"""A large import killed (SIGKILL, as a power cut) in the middle of its
transaction leaves the database exactly as it was before the import."""

import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from csv_support import dump, make_club, write_csv
from harness import BINARY, wait_until


class ImportCrashTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rallyboard-import-crash-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_killed_import_leaves_the_database_as_before(self):
        db_path = os.path.join(self.tmp, "club.db")
        make_club(db_path, matches=2000)
        names = [row[0] for row in sqlite3.connect(db_path).execute("SELECT name FROM players")]
        rows = [["time", "type", "team1_player1", "team1_player2", "team2_player1",
                 "team2_player2", "team1_score", "team2_score"]]
        for i in range(100000):
            a, b, c, d = (names[(i + k) % len(names)] for k in (0, 5, 10, 15))
            rows.append([f"2026-{1 + i // 9000:02d}-{1 + (i // 320) % 28:02d} "
                         f"{8 + (i % 320) // 60:02d}:{i % 60:02d}", "doubles", a, b, c, d, "11",
                         str(i % 10)])
        path = os.path.join(self.tmp, "big.csv")
        write_csv(path, rows)
        before = dump(db_path)

        env = dict(os.environ, DATABASE_PATH=db_path)
        proc = subprocess.Popen([os.path.abspath(BINARY), "import", "matches", path], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
        try:
            # The rollback journal exists once the transaction has written.
            journal = db_path + "-journal"
            slowdown = float(os.environ.get("RALLYBOARD_SLOWDOWN", "1"))
            self.assertTrue(wait_until(lambda: os.path.exists(journal) and
                                       os.path.getsize(journal) > 0, 30 * slowdown, 0.01),
                            "the import never began writing")
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "the import ended before it could be killed")
            os.kill(proc.pid, signal.SIGKILL)
        finally:
            proc.wait(30)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertEqual(dump(db_path), before)
        db = sqlite3.connect(db_path)
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
        finally:
            db.close()


if __name__ == "__main__":
    unittest.main()
