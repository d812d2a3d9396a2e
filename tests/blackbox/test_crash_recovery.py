"""The server killed with SIGKILL at random moments of a write load and
started again on the same file, many times over: the file stays whole,
every match keeps all its participant rows, every rating equals 1500 plus
its stored changes, and every recording that was answered 303 is stored."""

import os
import random
import tempfile
import threading
import time
import unittest

from harness import Server, read_only
from reliability import Client, match_form, stored_data_faults

CRASHES = int(os.environ.get("RALLYBOARD_CRASHES", "24"))
WRITERS = 8
# A recording is told apart by its team 1 score, which the server stores as
# sent; the margin, and so the rating step, stays that of a real game.
FIRST_MARK = 1_000_000


class CrashMidWrite(unittest.TestCase):
    def test_sigkill_during_recordings_loses_nothing_that_was_confirmed(self):
        seed = int(os.environ.get("RALLYBOARD_SEED", time.time_ns()))
        print(f"\nRALLYBOARD_SEED={seed}")
        rng = random.Random(seed)
        tmp = tempfile.TemporaryDirectory(prefix="rallyboard-crash-")
        self.addCleanup(tmp.cleanup)
        db_path = os.path.join(tmp.name, "crash.db")

        server = Server(db_path=db_path).wait_ready()
        self.addCleanup(lambda: server.stop())
        ids = server.add_players(*[f"Crash {c}" for c in "ABCDEF"])
        confirmed = set()
        marks = iter(range(FIRST_MARK, 10**9))
        lock = threading.Lock()
        unexpected = []
        torn = 0  # kills that left a transaction open

        def writer(seed, stop):
            wrng = random.Random(seed)
            client = Client(timeout=10)
            try:
                while not stop.is_set():
                    with lock:
                        mark = next(marks)
                    form = match_form(wrng, ids, team1_score=mark,
                                      team2_score=mark + wrng.choice([-11, -5, -2, 2, 7]))
                    status, _, body, _ = client.post_form("/matches/new", form)
                    if status == 303:
                        with lock:
                            confirmed.add(mark)
                    elif not stop.is_set():
                        with lock:
                            unexpected.append((status, body[:200]))
            except OSError:
                pass  # the kill cut the connection
            except Exception as e:  # http.client's RemoteDisconnected and the like
                if not stop.is_set() and not isinstance(e, ConnectionError):
                    with lock:
                        unexpected.append(repr(e))
            finally:
                client.close()

        for crash in range(CRASHES):
            stop = threading.Event()
            threads = [threading.Thread(target=writer, args=(rng.random(), stop))
                       for _ in range(WRITERS)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.02, 0.4))
            stop.set()
            server.kill()
            torn += os.path.exists(db_path + "-journal")
            for t in threads:
                t.join(30)
            server.stop()

            server = Server(db_path=db_path).wait_ready()  # the hot journal is rolled back
            self.assertEqual(stored_data_faults(db_path), [], f"after crash {crash + 1}")
            with read_only(db_path) as db:
                stored = {r[0] for r in db.execute("SELECT team1_score FROM matches")}
            self.assertEqual(sorted(confirmed - stored), [],
                             f"confirmed but lost after crash {crash + 1}")
        self.assertEqual(unexpected, [])
        self.assertGreater(len(confirmed), CRASHES, "too few recordings to say anything")
        print(f"{CRASHES} crashes ({torn} inside a transaction), {len(confirmed)} confirmed, "
              f"{len(stored) - len(confirmed)} stored without an answer")


if __name__ == "__main__":
    unittest.main()
