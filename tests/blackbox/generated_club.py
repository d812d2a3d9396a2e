"""A generated club written straight into the database file as the recorder
stores it: 24 players (one who never played, one with two singles matches
only) and 2,000 matches at fixed times, every rating moved by the margin
rule, so that every page built from it is the same on every run."""

import random
import sqlite3

PLAYERS = 24
MATCHES = 2000
FIRST_DAY = "2024-01-01"


def step(s1, s2):
    return (abs(s1 - s2) / 11 * 0.5 + 1) * 32


def timestamp(i):
    """Match i: six a day from 18:00, from FIRST_DAY on."""
    day, slot = divmod(i, 6)
    return f"datetime('{FIRST_DAY} 18:00:00', '+{day} days', '+{slot * 15} minutes')"


def build(db_path, seed=23):
    """Fills the empty schema at db_path; returns the player ids in order."""
    rng = random.Random(seed)
    db = sqlite3.connect(db_path)
    try:
        db.execute("PRAGMA foreign_keys = ON")
        ids = []
        for i in range(PLAYERS):
            name = f"Player {i:02d}" if i != 5 else "<Dee & Co>"
            email = f"p{i}@club.example" if i % 3 else None
            ids.append(db.execute("INSERT INTO players (name, email, created_at, last_played) "
                                  "VALUES (?, ?, '2023-12-31 12:00:00', '2023-12-31 12:00:00')",
                                  (name, email)).lastrowid)
        ratings = {pid: {"singles": 1500.0, "doubles": 1500.0} for pid in ids}
        bench = ids[-1]            # never plays
        newcomer = ids[-2]         # two singles matches only
        regulars = ids[:-2]
        for i in range(MATCHES):
            if i in (700, 1400):
                kind, players = "singles", [newcomer, rng.choice(regulars)]
            elif rng.random() < 0.35:
                kind, players = "singles", rng.sample(regulars, 2)
            else:
                kind, players = "doubles", rng.sample(regulars, 4)
            loser = rng.choice([0, 3, 5, 6, 7, 8, 9, 10])
            s1, s2 = (11, loser) if rng.random() < 0.5 else (loser, 11)
            ts = db.execute(f"SELECT {timestamp(i)}").fetchone()[0]
            session = db.execute("INSERT INTO sessions (start_time, notes) VALUES (?, "
                                 "'Web UI Session')", (ts,)).lastrowid
            match = db.execute("INSERT INTO matches (session_id, match_type, timestamp, "
                               "team1_score, team2_score) VALUES (?, ?, ?, ?, ?)",
                               (session, kind, ts, s1, s2)).lastrowid
            half = len(players) // 2
            change = step(s1, s2)
            for seat, pid in enumerate(players):
                team = 1 if seat < half else 2
                won = (team == 1) == (s1 > s2)
                delta = change if won else -change
                before = ratings[pid][kind]
                ratings[pid][kind] = before + delta
                db.execute("INSERT INTO match_participants (match_id, player_id, team, "
                           "rating_before, rd_before, volatility_before, rating_after, rd_after, "
                           "volatility_after, rating_change) "
                           "VALUES (?, ?, ?, ?, 350.0, 0.06, ?, 350.0, 0.06, ?)",
                           (match, pid, team, before, before + delta, delta))
        for pid, r in ratings.items():
            db.execute("UPDATE players SET singles_rating = ?, doubles_rating = ? WHERE id = ?",
                       (r["singles"], r["doubles"], pid))
        db.commit()
        del bench
        return ids
    finally:
        db.close()


def default_pages(ids):
    """The pages of the generated club that seasons, retirement and the
    provisional marks touch, and that depend on nothing but the data."""
    a, b, c, d = ids[0], ids[1], ids[2], ids[3]
    return ["/leaderboard", "/api/leaderboard", "/players", "/api/players",
            f"/players/{ids[0]}", f"/players/{ids[5]}", f"/players/{ids[-2]}",
            f"/players/{ids[-1]}", "/matches/new", "/matches", "/matches/1/edit",
            "/matches/701/edit", "/balance",
            f"/balance?p1={a}&p2={b}&p3={c}&p4={d}", "/sessions/1999/preview",
            "/daily?date=2024-03-01", "/daily/public?date=2024-03-01"]
