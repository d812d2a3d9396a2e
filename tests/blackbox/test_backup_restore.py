"""The maintenance commands on a club's database of 24 players and 2,000
matches: backups taken while eight clients record (each copy whole, its
ledger sound, its matches between the counts before and after), `check`
on a clean file and on one with a fault planted by hand, backups that
cannot be written (nothing left behind), and restores that must refuse: a
damaged or foreign source, or a server still using the target."""

import hashlib
import os
import random
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BINARY, Server, read_only
from reliability import Client, match_form, scaled

PLAYERS = 24
MATCHES = 2000
LOAD_SECONDS = 5.0
WRITERS = 8
BACKUPS = 3


def command(*args, db, timeout=None):
    env = dict(os.environ, DATABASE_PATH=db)
    return subprocess.run([os.path.abspath(BINARY), *args], env=env, capture_output=True,
                          text=True, timeout=timeout or scaled(60))


def step(s1, s2):
    return ((abs(s1 - s2) / 11) * 0.5 + 1) * 32


def seed_club(db_path, player_ids, rng):
    """MATCHES matches written straight into the file, each rating chained
    from the player's previous row, as the server records them."""
    ratings = {(p, f): 1500.0 for p in player_ids for f in ("singles", "doubles")}
    db = sqlite3.connect(db_path, timeout=30)
    try:
        with db:
            session = db.execute("INSERT INTO sessions (notes) VALUES ('seed')").lastrowid
            for _ in range(MATCHES):
                kind = "doubles" if rng.random() < 0.5 else "singles"
                seats = rng.sample(player_ids, 4 if kind == "doubles" else 2)
                s1, s2 = 11, rng.randint(0, 9)
                match = db.execute("INSERT INTO matches (session_id, match_type, team1_score, "
                                   "team2_score) VALUES (?, ?, ?, ?)",
                                   (session, kind, s1, s2)).lastrowid
                half = len(seats) // 2
                for i, player in enumerate(seats):
                    team = 1 if i < half else 2
                    change = step(s1, s2) if team == 1 else -step(s1, s2)
                    before = ratings[(player, kind)]
                    ratings[(player, kind)] = before + change
                    db.execute("INSERT INTO match_participants (match_id, player_id, team, "
                               "rating_before, rd_before, volatility_before, rating_after, "
                               "rd_after, volatility_after, rating_change) "
                               "VALUES (?, ?, ?, ?, 350, 0.06, ?, 350, 0.06, ?)",
                               (match, player, team, before, before + change, change))
            for (player, kind), rating in ratings.items():
                db.execute(f"UPDATE players SET {kind}_rating = ? WHERE id = ?", (rating, player))
    finally:
        db.close()


def match_count(path):
    db = read_only(path)
    try:
        return db.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
    finally:
        db.close()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Club(unittest.TestCase):
    """A running server on a seeded club; each test gets its own."""

    def setUp(self):
        # The database outside the server's own folder, which goes when it stops.
        data = tempfile.mkdtemp(prefix="rallyboard-data-")
        self.addCleanup(shutil.rmtree, data, True)
        self.server = Server(db_path=os.path.join(data, "club.db")).wait_ready()
        self.addCleanup(self.server.stop)
        self.ids = self.server.add_players(*[f"Member {i:02d}" for i in range(PLAYERS)])
        seed_club(self.server.db_path, self.ids, random.Random(19))
        self.out = tempfile.mkdtemp(prefix="rallyboard-copies-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def backup(self, dest):
        return command("backup", dest, db=self.server.db_path)


class BackupUnderLoad(Club):
    def test_copies_taken_while_eight_clients_record_are_whole_and_in_between(self):
        deadline = time.monotonic() + LOAD_SECONDS
        problems, recorded = [], []

        def writer(seed):
            rng, client, done = random.Random(seed), Client(), 0
            try:
                while time.monotonic() < deadline:
                    status, _, body, _ = client.post_form("/matches/new",
                                                          match_form(rng, self.ids, 11, 5))
                    if status == 303:
                        done += 1
                    else:
                        problems.append(f"recording: {status} {body[:200]!r}")
            except Exception as e:  # a dropped connection
                problems.append(f"writer {seed}: {type(e).__name__}: {e}")
            finally:
                client.close()
                recorded.append(done)

        threads = [threading.Thread(target=writer, args=(s,)) for s in range(WRITERS)]
        for t in threads:
            t.start()
        copies = []
        for i in range(BACKUPS):
            time.sleep(LOAD_SECONDS / (BACKUPS + 1))
            dest = os.path.join(self.out, f"copy{i}.db")
            before = match_count(self.server.db_path)
            run = self.backup(dest)
            after = match_count(self.server.db_path)
            copies.append((dest, before, after, run))
        for t in threads:
            t.join()

        self.assertEqual(problems, [])
        self.assertGreater(sum(recorded), 0)
        for dest, before, after, run in copies:
            with self.subTest(copy=dest):
                self.assertEqual(run.returncode, 0, run.stderr)
                copied = match_count(dest)
                self.assertTrue(before <= copied <= after, (before, copied, after))
                self.assertIn(f"Backed up {self.server.db_path} to {dest}: "
                              f"{os.path.getsize(dest)} bytes, {PLAYERS} players, "
                              f"{copied} matches", run.stdout)
                check = command("check", dest, db=self.server.db_path)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertIn("Integrity: ok", check.stdout)
                self.assertIn("Ledger: ok (24 players", check.stdout)
        self.assertEqual(sorted(os.listdir(self.out)), [f"copy{i}.db" for i in range(BACKUPS)])
        # The live file too, after the load.
        live = command("check", db=self.server.db_path)
        self.assertEqual(live.returncode, 0, live.stdout)

    def test_a_folder_gets_dated_copies_and_keeps_the_newest(self):
        env_keep = dict(BACKUP_KEEP="2")
        old = ["club-20200101-000000.db", "club-20200102-000000.db", "club-20200103-000000.db"]
        for name in old + ["unrelated.db", "club-notes.db"]:
            open(os.path.join(self.out, name), "w").close()
        env = dict(os.environ, DATABASE_PATH=self.server.db_path, **env_keep)
        run = subprocess.run([os.path.abspath(BINARY), "backup", self.out], env=env,
                             capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(run.returncode, 0, run.stderr)
        left = sorted(os.listdir(self.out))
        dated = [n for n in left if n.startswith("club-2") and n not in old]
        self.assertEqual(len(dated), 1, left)
        self.assertEqual(left, sorted(["unrelated.db", "club-notes.db", old[-1], dated[0]]))


class CheckFindsFaults(Club):
    def plant(self, sql, args=()):
        """A copy with one change made by hand; returns its path."""
        copy = os.path.join(self.out, "planted.db")
        self.assertEqual(self.backup(copy).returncode, 0)
        db = sqlite3.connect(copy)
        with db:
            db.execute(sql, args)
        db.close()
        return copy

    def test_a_clean_file_passes_and_each_planted_fault_is_named(self):
        # A name changed on the edit page after playing, which stores the
        # ratings as the page shows them, with one decimal, and a match after.
        pid = self.ids[7]
        singles, doubles = self.server.query(
            "SELECT singles_rating, doubles_rating FROM players WHERE id = ?", (pid,))[0]
        self.assertEqual(self.server.post_form(f"/players/{pid}/edit", {
            "name": "Member 07 (Jo)", "email": "", "singles_rating": f"{singles:.1f}",
            "doubles_rating": f"{doubles:.1f}"}).status, 303)
        self.assertEqual(self.server.post_form("/matches/new", {
            "match_type": "singles", "team1_player1": pid, "team1_player2": "",
            "team2_player1": self.ids[8], "team2_player2": "", "team1_score": 11,
            "team2_score": 4}).status, 303)
        clean = command("check", db=self.server.db_path)
        self.assertEqual(clean.returncode, 0, clean.stdout)
        self.assertIn("Ledger: ok (24 players, ", clean.stdout)
        self.assertIn("Profile totals: ok\n", clean.stdout)
        # A row in the middle of Member 03's singles chain, and the last row
        # of another player's doubles chain (the stored rating no longer
        # agrees), and a row pointing at a player who is not there.
        db = read_only(self.server.db_path)
        middle = db.execute(
            "SELECT mp.id, mp.match_id FROM match_participants mp JOIN matches m "
            "ON m.id = mp.match_id WHERE mp.player_id = ? AND m.match_type = 'singles' "
            "ORDER BY mp.match_id LIMIT 1 OFFSET 20", (self.ids[3],)).fetchone()
        last = db.execute(
            "SELECT mp.id, mp.match_id FROM match_participants mp JOIN matches m "
            "ON m.id = mp.match_id WHERE mp.player_id = ? AND m.match_type = 'doubles' "
            "ORDER BY mp.match_id DESC LIMIT 1", (self.ids[5],)).fetchone()
        db.close()
        cases = [
            ("UPDATE match_participants SET rating_before = rating_before + 7 WHERE id = ?",
             (middle[0],), f"Member 03 (player {self.ids[3]}), singles: match {middle[1]} "
                           "starts at"),
            ("UPDATE match_participants SET rating_after = rating_after - 3 WHERE id = ?",
             (last[0],), f"Member 05 (player {self.ids[5]}), doubles: the stored rating is"),
            ("UPDATE match_participants SET player_id = 9999 WHERE id = ?", (middle[0],),
             "match_participants row"),
            # The profile's kept totals written past their triggers.
            ("UPDATE profile_pair_totals SET wins = wins + 1 WHERE player_id = ? AND partner = 0 "
             "AND other_id = (SELECT MIN(other_id) FROM profile_pair_totals WHERE player_id = ? "
             "AND partner = 0 AND pairs > 0)", (self.ids[3], self.ids[3]),
             "Profile totals: rows that disagree with the matches: 0 seats, 0 player totals, "
             "2 pair totals, 0 partner rows"),
        ]
        for sql, args, named in cases:
            with self.subTest(sql=sql):
                run = command("check", self.plant(sql, args), db=self.server.db_path)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(named, run.stdout)
                self.assertTrue(run.stdout.rstrip().endswith("Check failed"), run.stdout)

    def test_a_damaged_file_fails_the_integrity_part(self):
        copy = os.path.join(self.out, "damaged.db")
        self.assertEqual(self.backup(copy).returncode, 0)
        damage(copy)
        run = command("check", copy, db=self.server.db_path)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertNotIn("Integrity: ok", run.stdout)


def damage(path):
    """Overwrites pages in the middle of the file, past its schema."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size // 2)
        f.write(os.urandom(8192))


class BackupThatCannotBeWritten(Club):
    def assertFailsCleanly(self, run, folder):
        self.assertEqual(run.returncode, 1, run.stdout)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("Backup failed: "), lines)
        if os.path.isdir(folder):
            self.assertEqual(os.listdir(folder), [], "something was left behind")

    def test_a_missing_folder_a_file_in_its_place_or_the_database_itself(self):
        blocker = os.path.join(self.out, "file")
        open(blocker, "w").close()
        live = self.server.db_path
        alias = os.path.join(self.out, "alias.db")
        os.symlink(live, alias)
        before = digest(live)
        for dest in (os.path.join(self.out, "missing", "copy.db"),
                     os.path.join(blocker, "copy.db"), live, alias):
            with self.subTest(dest=dest):
                run = self.backup(dest)
                self.assertEqual(run.returncode, 1)
                self.assertTrue(run.stderr.startswith("Backup failed: "), run.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["alias.db", "file"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(live))), ["club.db", "club.db.lock"])
        self.assertEqual(digest(live), before)

    def test_a_full_disk_leaves_nothing_half_written(self):
        if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
            self.skipTest("a small tmpfs needs root and a mount namespace of its own")
        folder = os.path.join(self.out, "small")
        os.mkdir(folder)
        size = os.path.getsize(self.server.db_path)
        script = ('mount -t tmpfs -o size=$2 tmpfs "$1" && DATABASE_PATH="$3" "$4" backup '
                  '"$1/copy.db"; rc=$?; ls -A "$1" >&2; exit $rc')
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                              "sh", folder, str(size // 2), self.server.db_path,
                              os.path.abspath(BINARY)],
                             capture_output=True, text=True, timeout=scaled(60))
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        lines = run.stderr.splitlines()
        self.assertTrue(lines and lines[0].startswith("Backup failed: "), lines)
        self.assertEqual(lines[1:], [], "files left on the full disk")


class Restore(Club):
    def test_refused_sources_leave_the_target_untouched(self):
        self.server.stop()
        target = self.server.db_path
        damaged = os.path.join(self.out, "damaged.db")
        self.assertEqual(command("backup", damaged, db=target).returncode, 0)
        damage(damaged)
        foreign = os.path.join(self.out, "foreign.db")
        db = sqlite3.connect(foreign)
        db.execute("CREATE TABLE players (id INTEGER PRIMARY KEY, name TEXT)")
        db.close()
        text = os.path.join(self.out, "notes.txt")
        with open(text, "w") as f:
            f.write("not a database\n" * 500)
        before = digest(target)
        for source, reason in ((damaged, "integrity|malformed"), (foreign, "not a Rallyboard database"),
                               (text, "not a database"),
                               (os.path.join(self.out, "missing.db"), "unable to open")):
            with self.subTest(source=source):
                run = command("restore", source, db=target)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertTrue(run.stderr.startswith("Restore refused: "), run.stderr)
                self.assertRegex(run.stderr, reason)
                self.assertEqual(digest(target), before)
        self.assertEqual(sorted(n for n in os.listdir(os.path.dirname(target))),
                         sorted(["club.db", "club.db.lock"]))

    def test_refused_while_a_server_runs_then_done_once_it_stopped(self):
        target = self.server.db_path
        copy = os.path.join(self.out, "copy.db")
        self.assertEqual(self.backup(copy).returncode, 0)
        kept = match_count(copy)
        self.assertEqual(self.server.post_form(
            "/matches/new", match_form(random.Random(1), self.ids, 11, 2)).status, 303)
        before = digest(target)
        run = command("restore", copy, db=target)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("Restore refused: a server has", run.stderr)
        self.assertEqual(digest(target), before)

        self.server.stop()
        run = command("restore", copy, db=target)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"Restored {target} from {copy}: ", run.stdout)
        self.assertEqual(match_count(target), kept)
        self.assertEqual(match_count(target + ".before-restore"), kept + 1)
        # A server started on the restored file serves it.
        again = Server(db_path=target).wait_ready()
        self.addCleanup(again.stop)
        self.assertEqual(len(again.ratings()), PLAYERS)
        self.assertEqual(command("check", db=target).returncode, 0)

    def test_run_by_root_it_writes_as_the_owner_of_the_data(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.server.stop()
        target = self.server.db_path
        copy = os.path.join(self.out, "copy.db")
        self.assertEqual(command("backup", copy, db=target).returncode, 0)
        nobody = 65534
        folder = os.path.dirname(target)
        for path in (folder, target, target + ".lock"):
            os.chown(path, nobody, nobody)
        run = command("restore", copy, db=target)
        self.assertEqual(run.returncode, 0, run.stderr)
        for name in os.listdir(folder):
            self.assertEqual(os.stat(os.path.join(folder, name)).st_uid, nobody, name)
        backups = os.path.join(folder, "backups")
        os.mkdir(backups)
        os.chown(backups, nobody, nobody)
        self.assertEqual(command("backup", backups, db=target).returncode, 0)
        self.assertEqual([os.stat(os.path.join(backups, n)).st_uid for n in os.listdir(backups)],
                         [nobody])


if __name__ == "__main__":
    unittest.main()
