"""A large import killed (SIGKILL, as a power cut) in the middle of its
transaction, or meeting a full disk, leaves the database exactly as it was
before the import. Run as root, the full disk is a small tmpfs in a mount
namespace of this test's own (as in test_database_faults); otherwise that
case is skipped."""

import os
import shutil
import subprocess
import sys

if (os.geteuid() == 0 and os.environ.get("RALLYBOARD_PRIVATE_MOUNTS") != "1"
        and shutil.which("unshare")
        and subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0):
    os.environ["RALLYBOARD_PRIVATE_MOUNTS"] = "1"
    argv = sys.argv[1:] if "-m unittest" in sys.argv[0] else sys.argv
    prefix = ["-m", "unittest"] if "-m unittest" in sys.argv[0] else []
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                          *prefix, *argv])

import signal  # noqa: E402
import sqlite3  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

from csv_support import dump, make_club, run, write_csv  # noqa: E402
from harness import BINARY, wait_until  # noqa: E402

PRIVATE_MOUNTS = os.environ.get("RALLYBOARD_PRIVATE_MOUNTS") == "1"


def big_file(path, names, count):
    rows = [["time", "type", "team1_player1", "team1_player2", "team2_player1",
             "team2_player2", "team1_score", "team2_score"]]
    for i in range(count):
        a, b, c, d = (names[(i + k) % len(names)] for k in (0, 5, 10, 15))
        rows.append([f"2026-{1 + i // 9000:02d}-{1 + (i // 320) % 28:02d} "
                     f"{8 + (i % 320) // 60:02d}:{i % 60:02d}", "doubles", a, b, c, d, "11",
                     str(i % 10)])
    write_csv(path, rows)


def player_names(db_path):
    db = sqlite3.connect(db_path)
    try:
        return [row[0] for row in db.execute("SELECT name FROM players ORDER BY id")]
    finally:
        db.close()


class ImportCrashTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rallyboard-import-crash-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_killed_import_leaves_the_database_as_before(self):
        db_path = os.path.join(self.tmp, "club.db")
        make_club(db_path, matches=2000)
        path = os.path.join(self.tmp, "big.csv")
        big_file(path, player_names(db_path), 100000)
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


    def test_an_import_that_fills_the_disk_leaves_the_database_as_before(self):
        if not PRIVATE_MOUNTS:
            self.skipTest("a full disk needs root and a mount namespace of its own "
                          "(a small tmpfs); skipped")
        disk = os.path.join(self.tmp, "disk")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        db_path = os.path.join(disk, "club.db")
        make_club(db_path, matches=300)
        path = os.path.join(self.tmp, "big.csv")  # off the small disk
        # About 7 MB once imported, more than twice the disk, and written
        # only at the commit: more rows add nothing but time (under TSan,
        # 20,000 took two minutes).
        big_file(path, player_names(db_path), 4000)
        before = dump(db_path)
        status, out, err = run(db_path, "import", "matches", path)
        self.assertEqual(status, 1, out)
        self.assertIn("Nothing was imported: database error:", err)
        self.assertIn("full", err)
        self.assertEqual(dump(db_path), before)
        db = sqlite3.connect(db_path)
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
        finally:
            db.close()


if __name__ == "__main__":
    unittest.main()
