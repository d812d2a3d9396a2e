"""Mixed load against the real binary: many connections record matches among
a few players while others read every page, for a bounded time. No answer
may be a 5xx, no connection may drop, and afterwards the stored data must
be whole and every rating must equal 1500 plus its stored changes, also
while the newest matches are deleted one after another."""

import os
import random
import threading
import time
import unittest

from harness import Server, read_only
from reliability import Client, match_form, page_paths, stored_data_faults

LOAD_SECONDS = float(os.environ.get("RALLYBOARD_LOAD_SECONDS", "8"))
WRITERS = 12
READERS = 12
PLAYERS = 6
DELETIONS = 30


class MixedLoad(unittest.TestCase):
    def setUp(self):
        self.server = Server().wait_ready()
        self.addCleanup(self.server.stop)
        self.ids = self.server.add_players(*[f"Load {c}" for c in "ABCDEF"[:PLAYERS]])
        # Session 1, whose pages the readers ask for.
        first = self.server.post_form("/matches/new", match_form(random.Random(0), self.ids))
        self.assertEqual(first.status, 303)

    def run_load(self):
        """Runs the writers and readers until the clock says stop; returns
        (recordings answered 303, reads answered, problems)."""
        deadline = time.monotonic() + LOAD_SECONDS
        lock = threading.Lock()
        problems = []
        counts = {"recorded": 0, "read": 0}

        def note(text):
            with lock:
                if len(problems) < 50:
                    problems.append(text)

        def writer(seed):
            rng = random.Random(seed)
            client = Client()
            try:
                while time.monotonic() < deadline:
                    status, headers, body, _ = client.post_form("/matches/new",
                                                                match_form(rng, self.ids))
                    if status != 303 or headers.get("location") != "/matches":
                        note(f"recording: {status} {body[:200]!r}")
                        continue
                    with lock:
                        counts["recorded"] += 1
            except Exception as e:  # a dropped connection
                note(f"writer {seed}: {type(e).__name__}: {e}")
            finally:
                client.close()

        def reader(seed):
            rng = random.Random(seed)
            client = Client()
            try:
                while time.monotonic() < deadline:
                    for path, _, _ in page_paths(self.ids, 1, rng):
                        status, _, body, _ = client.get(path)
                        if status != 200:
                            note(f"GET {path}: {status} {body[:200]!r}")
                        with lock:
                            counts["read"] += 1
            except Exception as e:
                note(f"reader {seed}: {type(e).__name__}: {e}")
            finally:
                client.close()

        threads = [threading.Thread(target=writer, args=(i,)) for i in range(WRITERS)]
        threads += [threading.Thread(target=reader, args=(100 + i,)) for i in range(READERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(LOAD_SECONDS + 120)
        self.assertFalse(any(t.is_alive() for t in threads), "a client hung")
        return counts["recorded"], counts["read"], problems

    def test_mixed_load_keeps_every_rating_equal_to_its_stored_changes(self):
        recorded, read, problems = self.run_load()
        self.assertEqual(problems, [])
        self.assertIsNone(self.server.proc.poll(), "the server exited")
        self.assertGreater(recorded, 0)
        self.assertGreater(read, 0)
        print(f"\n{recorded} recordings and {read} page reads in {LOAD_SECONDS:.0f} s")

        db = self.server.db_path
        self.assertEqual(stored_data_faults(db), [])
        with read_only(db) as conn:
            stored = conn.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
            newest = [r[0] for r in conn.execute(
                "SELECT id FROM matches ORDER BY id DESC LIMIT ?", (DELETIONS,))]
        self.assertEqual(stored, recorded + 1)

        # Deleting the newest match puts its players back to their ratings from
        # before it, which is the same as taking its changes away.
        for match_id in newest:
            reply = self.server.post_form(f"/matches/{match_id}/delete", {})
            self.assertEqual((reply.status, reply.headers.get("location")), (303, "/matches"))
            self.assertEqual(stored_data_faults(db, sessions_have_matches=False), [],
                             f"after deleting match {match_id}")
        with read_only(db) as conn:
            left = conn.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
            rows = conn.execute("SELECT COUNT(*) FROM match_participants WHERE match_id >= ?",
                                (newest[-1],)).fetchone()[0]
        self.assertEqual((left, rows), (recorded + 1 - len(newest), 0))


if __name__ == "__main__":
    unittest.main()
