"""The answer cache under a stream of distinct keys (each page address
with its own query, which password mode keeps apart for the "Log in"
link): once the cache has filled, the server's resident memory must stay
where it is instead of creeping up while entries are replaced. Answers are
built on many worker threads and dropped in another order, which leaves
freed room spread over every allocator arena unless it is handed back."""

import random
import sqlite3
import threading
import unittest

from harness import Server
from reliability import SANITIZER, Client, status_kib

CACHE_BYTES = 16 << 20
CLIENTS = 32
FILL_REQUESTS = 8000     # enough distinct pages to fill the cache and turn it over
STREAM_REQUESTS = 24000  # then as many more, each a new key
# What the resident size may still grow once the cache is full, as a share
# of its room: replacing entries must not add up (without handing memory
# back it grew by more than half the room over this stream).
MAX_CREEP = 0.3
# The whole cost of the cache over an idle server, generously (the room
# itself, the answers being written, each thread's arena).
MAX_COST = 3.0
PAGES = ["/", "/players", "/leaderboard", "/players/{p}", "/sessions", "/matches/new",
         "/api/players", "/balance?p1={p}&p2={q}"]


def seed_club(db_path, rng):
    """24 players and 2,000 singles matches, in one transaction."""
    with sqlite3.connect(db_path, timeout=30) as db:
        db.executemany("INSERT INTO players (name, email) VALUES (?, ?)",
                       [(f"Player {i:02d}", f"p{i}@club.example") for i in range(24)])
        session = db.execute("INSERT INTO sessions (notes) VALUES ('Web UI Session')").lastrowid
        for _ in range(2000):
            a, b = rng.sample(range(1, 25), 2)
            match = db.execute("INSERT INTO matches (session_id, match_type, team1_score, "
                               "team2_score) VALUES (?, 'singles', 11, ?)",
                               (session, rng.randint(0, 9))).lastrowid
            db.executemany("INSERT INTO match_participants (match_id, player_id, team, "
                           "rating_before, rd_before, volatility_before, rating_after, rd_after, "
                           "volatility_after, rating_change) VALUES "
                           "(?, ?, ?, 1500, 350, 0.06, 1510, 340, 0.06, 10)",
                           [(match, a, 1), (match, b, 2)])


class CacheMemory(unittest.TestCase):
    def setUp(self):
        self.server = Server(env={"RESPONSE_CACHE_BYTES": str(CACHE_BYTES),
                                  "ORGANISER_PASSWORD": "a long passphrase"}).wait_ready()
        self.addCleanup(self.server.stop)
        seed_club(self.server.db_path, random.Random(7))
        self.next_key = 0
        self.lock = threading.Lock()
        self.failures = []

    def stream(self, requests):
        """`requests` GETs from CLIENTS connections, each of a key not seen before."""
        last = self.next_key + requests

        def client(seed):
            rng = random.Random(seed)
            conn = Client()
            try:
                while True:
                    with self.lock:
                        self.next_key += 1
                        n = self.next_key
                    if n > last:
                        return
                    page = rng.choice(PAGES).format(p=rng.randint(1, 12), q=rng.randint(13, 24))
                    target = page + ("&" if "?" in page else "?") + f"k={n}"
                    status = conn.request("GET", target)[0]
                    if status != 200:
                        self.failures.append((target, status))
            finally:
                conn.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)

    def test_resident_memory_stays_put_once_the_cache_is_full(self):
        pid = self.server.pid
        idle = status_kib(pid, "VmRSS")
        scale = 10 if SANITIZER else 1  # the path is run, the bounds not checked
        self.stream(FILL_REQUESTS // scale)
        full = status_kib(pid, "VmRSS")
        self.stream(STREAM_REQUESTS // scale)
        end = status_kib(pid, "VmRSS")
        self.assertEqual(self.failures, [])
        room = CACHE_BYTES / 1024
        print(f"\nidle {idle / 1024:.1f} MiB; cache full {full / 1024:.1f} MiB; after "
              f"{STREAM_REQUESTS // scale} more keys {end / 1024:.1f} MiB "
              f"(room {room / 1024:.0f} MiB)")
        if SANITIZER:
            print(f"memory bounds not checked under the {SANITIZER} sanitizer")
            return
        self.assertLess(end - full, MAX_CREEP * room, "memory creeps while entries are replaced")
        self.assertLess(end - idle, MAX_COST * room)


if __name__ == "__main__":
    unittest.main()
