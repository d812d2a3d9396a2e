"""Faults of the database file while the real binary runs: the file made
read-only, its directory taken away, a full disk, and another process
holding the write lock longer than the busy timeout. During the fault every
page answers by its failure rule (lists stay 200, a page that needs one
record may answer 500 with the database's text, every write answers 500
with the database's text), nothing is half-written and nothing crashes;
once the fault is gone the same server works again.

Run as root, this file re-runs itself in a mount namespace of its own, where
it mounts a small tmpfs and read-only binds that vanish with the process."""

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

import json  # noqa: E402
import random  # noqa: E402
import re  # noqa: E402
import sqlite3  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

from harness import Server, read_only  # noqa: E402
from reliability import PAGES, Client, match_form, scaled, stored_data_faults  # noqa: E402

PRIVATE_MOUNTS = os.environ.get("RALLYBOARD_PRIVATE_MOUNTS") == "1"
BUSY_TIMEOUT = 5.0  # the server's wait for a lock held by another connection
RECOVERY_WRITES = 20  # well above the pool's five connections
TABLES = ("players", "sessions", "matches", "match_participants", "sqlite_sequence")
READ_ONLY_TEXT = r"(attempt to write a readonly database|unable to open database file|disk I/O error)"


def run(*cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise OSError(f"{' '.join(cmd)}: {done.stderr.strip()}")


def snapshot(db_path):
    with read_only(db_path) as db:
        return {t: sorted(db.execute(f"SELECT * FROM {t}").fetchall()) for t in TABLES}


class FaultTest(unittest.TestCase):
    maxDiff = None

    """A server on a database of its own in a folder of its own, with four
    players and a few matches."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rallyboard-faults-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.dir = os.path.join(self.tmp, "data")
        os.makedirs(self.dir)
        self.db = os.path.join(self.dir, "club.db")
        self.unique = iter(range(10**9))

    def start(self, env=None):
        self.server = Server(db_path=self.db, env=env).wait_ready()
        self.addCleanup(self.server.stop)
        self.ids = self.server.add_players("Ann", "Bob", "Cy", "Di")
        rng = random.Random(7)
        for _ in range(3):
            self.assertEqual(self.server.post_form("/matches/new",
                                                   match_form(rng, self.ids)).status, 303)
        self.match_id = snapshot(self.db)["matches"][-1][0]

    # --- what is asked during the fault --------------------------------------

    def pages(self):
        values = {"player": self.ids[0], "session": 1, "p1": self.ids[0], "p2": self.ids[1],
                  "p3": self.ids[2], "p4": self.ids[3]}
        return [(t.format(**values), rule) for t, _, rule in PAGES]

    def writes(self):
        """(path, form, prefix of the 500 answer before the database's text)."""
        n = next(self.unique)
        return [
            ("/matches/new", match_form(random.Random(n), self.ids),
             "Failed to create (session|match): "),
            ("/players/new", {"name": f"New {n}", "email": ""}, "Database error: "),
            (f"/players/{self.ids[0]}/edit", {"name": "Ann", "email": "",
                                              "singles_rating": "1234", "doubles_rating": "1500"},
             "Database error: "),
            (f"/matches/{self.match_id}/delete", {}, ""),
        ]

    def during(self, db_text, reads_may_fail, read_bound, write_bound, copies=1,
               released_at=None):
        """Every page and every write at once, `copies` times over; returns what
        broke the failure rules. `db_text` is a pattern of the database's
        message for this fault."""
        problems = []
        lock = threading.Lock()

        def note(text):
            with lock:
                problems.append(text)

        def ask(method, path, form, rule, prefix=""):
            client = Client(timeout=120)
            try:
                if method == "GET":
                    status, headers, body, took = client.get(path)
                else:
                    status, headers, body, took = client.post_form(path, form)
            except Exception as e:
                note(f"{method} {path}: {type(e).__name__}: {e}")
                return
            finally:
                client.close()
            text = body.decode("utf-8", "replace")
            if rule == "static":
                ok, bound = status == 200, scaled(1.0)
            elif rule == "list":
                ok, bound = status == 200, read_bound
            elif rule == "record":
                ok = status == 200 or (reads_may_fail and status == 500
                                       and re.match(db_text, text) is not None)
                bound = read_bound
            else:  # a write
                ok = status == 500 and re.match(prefix + db_text, text) is not None
                bound = write_bound
                if released_at is not None and status in (200, 303) \
                        and time.monotonic() >= released_at:
                    # Queued behind the pages that waited out the lock, it ran
                    # once the lock was gone: late, but by the rules.
                    ok, bound = True, read_bound
            if status == 500 and headers.get("content-type") != "text/plain; charset=utf-8":
                ok = False
            if not ok:
                note(f"{method} {path}: {status} {text[:120]!r}")
            if took > bound:
                note(f"{method} {path}: answered after {took:.1f} s, bound {bound:.1f} s")

        jobs = []
        for _ in range(copies):
            jobs += [("GET", path, None, rule) for path, rule in self.pages()]
            jobs += [("POST", path, form, "write", prefix) for path, form, prefix in self.writes()]
        threads = [threading.Thread(target=ask, args=job) for job in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        if self.server.proc.poll() is not None:
            problems.append(f"the server exited with {self.server.proc.returncode}")
        return problems

    def works_again(self, db_path=None, edited=False):
        """After the fault: every page, a recording and a new player, and the
        stored data whole. `edited`: a rating edit and a deletion of an older
        match went through, which leave a session without its match and a
        rating apart from its stored changes."""
        db_path = db_path or self.db
        for path, _ in self.pages():
            reply = self.server.get(path)
            self.assertEqual(reply.status, 200, f"{path}: {reply.body[:200]!r}")
        # Several at once, so that every connection of the pool writes, also
        # one that was opened while the fault lasted.
        before = len(snapshot(db_path)["matches"])
        statuses = []

        def record(seed):
            client = Client()
            try:
                statuses.append(client.post_form("/matches/new",
                                                 match_form(random.Random(seed), self.ids))[:3:2])
            finally:
                client.close()

        threads = [threading.Thread(target=record, args=(i,)) for i in range(RECOVERY_WRITES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(statuses, [(303, b"")] * RECOVERY_WRITES)
        reply = self.server.post_form("/players/new", {"name": f"After {next(self.unique)}"})
        self.assertEqual(reply.status, 303, reply.body)
        self.assertEqual(len(snapshot(db_path)["matches"]), before + RECOVERY_WRITES)
        faults = stored_data_faults(db_path, sessions_have_matches=not edited)
        if edited:
            faults = [f for f in faults if not f.startswith("player ")]
        self.assertEqual(faults, [])
        self.assertEqual([l for l in self.server.stderr_lines if "terminate" in l
                          or "Sanitizer" in l or "runtime error" in l], [])

    def fault_then_recovery(self, apply, lift, db_text, db_path_during=None):
        before = snapshot(self.db)
        apply()
        try:
            problems = self.during(db_text, reads_may_fail=True, read_bound=scaled(3),
                                   write_bound=scaled(3))
        finally:
            lift()
        self.assertEqual(problems, [])
        self.assertEqual(snapshot(self.db), before, "a failed write left something behind")
        self.works_again()


class ReadOnly(FaultTest):
    def test_read_only_by_permissions(self):
        if os.geteuid() == 0:
            self.skipTest("root ignores permission bits (the bind and chattr cases cover root)")
        self.start()
        self.fault_then_recovery(
            lambda: (os.chmod(self.db, 0o444), os.chmod(self.dir, 0o555)),
            lambda: (os.chmod(self.dir, 0o755), os.chmod(self.db, 0o644)),
            READ_ONLY_TEXT)

    def test_read_only_by_immutable_flag(self):
        if os.geteuid() != 0:
            self.skipTest("chattr +i needs root")
        self.start()
        try:
            run("chattr", "+i", self.db)
            run("chattr", "-i", self.db)
        except OSError as e:
            self.skipTest(f"this file system has no immutable flag: {e}")
        self.fault_then_recovery(
            lambda: (run("chattr", "+i", self.db), run("chattr", "+i", self.dir)),
            lambda: (run("chattr", "-i", self.dir), run("chattr", "-i", self.db)),
            READ_ONLY_TEXT)

    def test_read_only_bind_mount_over_the_folder(self):
        if not PRIVATE_MOUNTS:
            self.skipTest("needs root and a mount namespace of its own")
        self.start()
        self.fault_then_recovery(
            lambda: (run("mount", "--bind", self.dir, self.dir),
                     run("mount", "-o", "remount,bind,ro", self.dir)),
            lambda: run("umount", "-l", self.dir),
            READ_ONLY_TEXT)


class FolderRemoved(FaultTest):
    def test_folder_taken_away_and_put_back(self):
        self.start()
        away = self.dir + ".away"
        before = snapshot(self.db)
        os.rename(self.dir, away)
        try:
            problems = self.during(r"(attempt to write a readonly database|"
                                   r"unable to open database file)",
                                   reads_may_fail=True, read_bound=scaled(3),
                                   write_bound=scaled(3))
            self.assertFalse(os.path.exists(self.dir), "the server made a new folder")
        finally:
            os.rename(away, self.dir)
        self.assertEqual(problems, [])
        self.assertEqual(snapshot(self.db), before)
        self.works_again()


class FullDisk(FaultTest):
    def setUp(self):
        if not PRIVATE_MOUNTS:
            self.skipTest("a full disk needs root and a mount namespace of its own "
                          "(a small tmpfs); skipped")
        super().setUp()
        run("mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.dir)
        self.addCleanup(run, "umount", "-l", self.dir)
        self.filler = os.path.join(self.dir, "filler")

    def fill(self, leave=0):
        """Fills the disk to the last byte, then frees `leave` bytes of it."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            for block in (b"\0" * 4096, b"\0"):
                try:
                    while True:
                        os.write(fd, block)
                except OSError:
                    pass
            os.ftruncate(fd, max(0, os.fstat(fd).st_size - leave))
        finally:
            os.close(fd)

    def test_full_disk_refuses_writes_and_recovers(self):
        self.start()
        self.fault_then_recovery(self.fill, lambda: os.unlink(self.filler),
                                 r"database or disk is full")

    def test_a_disk_filling_up_mid_write_leaves_the_ledger_whole(self):
        # With a few pages left a write may fail at any of its statements;
        # it must then answer 500 with the database's text and store nothing
        # of itself, and every rating stays 1500 plus its stored changes.
        self.start()
        rng = random.Random(5)
        names = iter(range(10**6))
        # A club's worth of players, and enough matches that the rounds'
        # undos and removals never run out.
        self.ids += self.server.add_players(*[f"Member {i}" for i in range(20)])
        for _ in range(70):
            self.assertEqual(self.server.post_form("/matches/new",
                                                   match_form(rng, self.ids)).status, 303)

        def latest():
            return snapshot(self.db)["matches"][-1][0]

        def edited():
            ann = self.server.query("SELECT singles_rating, doubles_rating FROM players "
                                    "WHERE id = ?", (self.ids[0],))[0]
            return {"name": f"Ann {next(names)}", "email": "",
                    "singles_rating": repr(ann[0]), "doubles_rating": repr(ann[1])}

        record = (lambda: ("/matches/new", match_form(rng, self.ids)),
                  "Failed to create (session|match): ")
        # Two recordings a round for the two writes that take a match away.
        writes = [
            ("record", *record),
            ("record again", *record),
            ("undo", lambda: (f"/matches/{latest()}/delete", {}), ""),
            ("correct", lambda: (f"/matches/{latest()}/edit",
                                 match_form(rng, self.ids, team1_score=11, team2_score=4)),
             "Failed to update match: "),
            ("remove", lambda: (f"/matches/{latest()}/remove", {}), "Failed to remove match: "),
            ("new player", lambda: ("/players/new", {"name": f"New {next(names)}", "email": ""}),
             "Database error: "),
            ("edit player", lambda: (f"/players/{self.ids[0]}/edit", edited()),
             "Database error: "),
        ]
        failures = {what: 0 for what, _, _ in writes}
        for leave in range(0, 128 * 1024, 4096):
            for what, make, prefix in writes:
                path, form = make()
                before = snapshot(self.db)
                self.fill(leave)
                try:
                    reply = self.server.post_form(path, form)
                    after = snapshot(self.db)
                finally:
                    os.unlink(self.filler)
                where = f"{what} with {leave} bytes left"
                if reply.status == 500:
                    failures[what] += 1
                    self.assertRegex(reply.text, "^" + prefix + r"(database or disk is full|"
                                     r"disk I/O error)$", where)
                    self.assertEqual(after, before, where + ": stored in part")
                else:
                    self.assertEqual(reply.status, 303, where + f": {reply.text[:200]}")
                    if path == "/matches/new":
                        self.assertEqual(len(after["matches"]), len(before["matches"]) + 1, where)
                self.assertEqual(stored_data_faults(self.db, sessions_have_matches=False), [],
                                 where)
        self.assertTrue(all(failures.values()), failures)
        self.works_again(edited=True)


class FileReplaced(FaultTest):
    """Another file put at the path under the running server: a backup
    moved over it, or its folder deleted and made again. From then on pages
    show the new file, recordings go into it, and the server says so once."""

    def names(self):
        # The page, kept answers and all, and the JSON route.
        page = self.server.get("/players")
        self.assertEqual(page.status, 200)
        listed = sorted(p["name"] for p in json.loads(self.server.get("/api/players").text))
        for name in listed:
            self.assertIn(name, page.text)
        return listed

    def reopened_lines(self):
        return [l for l in self.server.stderr_lines if l.startswith("Database file replaced")]

    def backup_moved_over(self, env):
        self.start(env)
        copy = os.path.join(self.dir, "copy.db")
        with sqlite3.connect(self.db) as live, sqlite3.connect(copy) as backup:
            live.backup(backup)
        with sqlite3.connect(copy) as backup:
            backup.execute("INSERT INTO players (name) VALUES ('Restored')")
        for _ in range(3):  # kept, where the cache is on
            self.assertEqual(self.names(), ["Ann", "Bob", "Cy", "Di"])
        os.rename(copy, self.db)
        for _ in range(3):
            self.assertEqual(self.names(), ["Ann", "Bob", "Cy", "Di", "Restored"])
        self.assertEqual(self.reopened_lines(), [f"Database file replaced: reopened {self.db}"])
        # Another program's write to the new file shows, and so does ours.
        with sqlite3.connect(self.db) as outside:
            outside.execute("INSERT INTO players (name) VALUES ('Outside')")
        self.assertIn("Outside", self.names())
        before = len(snapshot(self.db)["matches"])
        reply = self.server.post_form("/matches/new", match_form(random.Random(1), self.ids))
        self.assertEqual(reply.status, 303, reply.text)
        self.assertEqual(len(snapshot(self.db)["matches"]), before + 1)
        self.works_again()
        self.assertEqual(len(self.reopened_lines()), 1)

    def test_a_backup_moved_over_the_file_with_kept_answers(self):
        self.backup_moved_over(None)

    def test_a_backup_moved_over_the_file_without_kept_answers(self):
        self.backup_moved_over({"RESPONSE_CACHE_BYTES": "0"})

    def test_a_folder_deleted_and_made_again_gets_the_schema(self):
        self.start()
        self.assertEqual(self.names(), ["Ann", "Bob", "Cy", "Di"])
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self.assertEqual(self.names(), [])
        self.assertEqual(self.reopened_lines(), [f"Database file replaced: reopened {self.db}"])
        self.ids = self.server.add_players("Ann", "Bob", "Cy", "Di")
        reply = self.server.post_form("/matches/new", match_form(random.Random(2), self.ids))
        self.assertEqual(reply.status, 303, reply.text)
        self.match_id = snapshot(self.db)["matches"][-1][0]
        self.works_again()


class LockHeldElsewhere(FaultTest):
    """Another program holds the write lock longer than the busy timeout. The
    server's own writes must fail after about the busy timeout, each on its
    own clock however many wait; pages that read no data answer at once."""

    def hold(self, begin, seconds):
        """Takes the lock now and releases it (with a rollback) after
        `seconds`, from a thread; returns the thread."""
        held = sqlite3.connect(self.db, timeout=0, isolation_level=None,
                               check_same_thread=False)
        held.execute(begin)
        held.execute("UPDATE players SET email = 'held@example.org'")

        def release():
            time.sleep(seconds)
            held.execute("ROLLBACK")
            held.close()

        t = threading.Thread(target=release)
        t.start()
        return t

    def check(self, begin, reads_blocked):
        self.start()
        before = snapshot(self.db)
        write_bound = BUSY_TIMEOUT + scaled(2)
        hold_for = write_bound + 1  # every write must have failed while it lasts
        copies = max(2, 2 * (os.cpu_count() or 1) // len(PAGES) + 1)
        releaser = self.hold(begin, hold_for)
        released_at = time.monotonic() + hold_for
        try:
            # A request that waited its time for a pooled connection fails
            # with the pool's text, one that had a connection with SQLite's.
            problems = self.during(r"(database is locked|timed out waiting for a free database "
                                   r"connection)", reads_may_fail=reads_blocked,
                                   read_bound=(hold_for if reads_blocked else 0)
                                   + BUSY_TIMEOUT + scaled(2),
                                   write_bound=write_bound, copies=copies,
                                   released_at=released_at if reads_blocked else None)
        finally:
            releaser.join()
        self.assertEqual(problems, [])
        if not reads_blocked:  # else writes that ran after the release changed it
            self.assertEqual(snapshot(self.db), before)
        self.works_again(edited=reads_blocked)

    def test_a_reserved_lock_fails_writes_after_the_busy_timeout(self):
        self.check("BEGIN IMMEDIATE", reads_blocked=False)

    def test_an_exclusive_lock_fails_reads_and_writes_by_their_rules(self):
        self.check("BEGIN EXCLUSIVE", reads_blocked=True)


if __name__ == "__main__":
    unittest.main()
