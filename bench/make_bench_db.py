#!/usr/bin/python3
"""Fills a Rallyboard database with generated players and matches, for the
HTTP benchmarks (bench/http_bench.sh).

Usage: bench/make_bench_db.py PATH [--players N] [--matches M] [--seed S]
                              [--per-day D] [--end-date YYYY-MM-DD]
                              [--sql STATEMENTS] [--analyze]

The rows look like what the server writes when matches are recorded through
the web form: every match opens a session of its own ("Web UI Session"), and
each player's rating of the match's format moves by the margin rule
step = (|s1 - s2| / 11 * 0.5 + 1) * 32, winners up and losers down, with a
participant row holding the state before and after. Singles and doubles are
mixed; timestamps run forward through the days (about D matches a day) and end
on the end date (default: today, UTC), so the newest matches are today's.

The schema is the server's own: start the server once against PATH and its
migrations create it (http_bench.sh does so). The database must hold no
players yet. Everything is inserted in one transaction.
"""

import argparse
import datetime
import os
import random
import sqlite3
import sys
import time

FIRST = ["Alex", "Blake", "Casey", "Dana", "Eli", "Frankie", "Gabe", "Harper", "Indy", "Jo",
         "Kai", "Lee", "Morgan", "Noor", "Ola", "Pat", "Quinn", "Riley", "Sam", "Toni"]
LAST = ["Abbott", "Bauer", "Chen", "Diaz", "Eriksen", "Fong", "Garcia", "Huang", "Ito",
        "Jensen", "Kowalski", "Lopez", "Moreau", "Nakamura", "O'Brien", "Patel", "Rossi",
        "Schmidt", "Tanaka", "Weber"]

NEW_RD = 350.0
NEW_VOLATILITY = 0.06
SINGLES_SHARE = 0.35  # the rest are doubles


def player_names(count):
    names = [f"{f} {l}" for l in LAST for f in FIRST]
    if count <= len(names):
        return names[:count]
    return names + [f"Guest {i}" for i in range(1, count - len(names) + 1)]


def score(rng):
    """A pickleball score to 11, win by 2; a few go beyond 11."""
    loser = rng.choice([0, 1, 2, 3, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 11, 12, 13])
    winner = max(11, loser + 2)
    return (winner, loser) if rng.random() < 0.5 else (loser, winner)


def timestamps(rng, count, per_day, end_date):
    """`count` ascending UTC timestamps, about `per_day` a day, the last on end_date."""
    days = max(1, -(-count // per_day))
    first_day = end_date - datetime.timedelta(days=days - 1)
    out = []
    for d in range(days):
        n = min(per_day, count - len(out))
        day = datetime.datetime.combine(first_day + datetime.timedelta(days=d), datetime.time())
        # Club play between 13:00 and 23:59 UTC.
        secs = sorted(rng.randrange(13 * 3600, 24 * 3600) for _ in range(n))
        out.extend((day + datetime.timedelta(seconds=s)).strftime("%Y-%m-%d %H:%M:%S")
                   for s in secs)
    return out, first_day


def generate(conn, players, matches, seed, per_day, end_date):
    rng = random.Random(seed)
    stamps, first_day = timestamps(rng, matches, per_day, end_date)
    joined = (datetime.datetime.combine(first_day, datetime.time()) -
              datetime.timedelta(days=7)).strftime("%Y-%m-%d %H:%M:%S")

    names = player_names(players)
    ratings = {"singles": [1500.0] * players, "doubles": [1500.0] * players}
    base = conn.execute("SELECT COALESCE(MAX(id), 0) FROM sessions").fetchone()[0]
    match_base = conn.execute("SELECT COALESCE(MAX(id), 0) FROM matches").fetchone()[0]

    session_rows, match_rows, participant_rows = [], [], []
    for i, stamp in enumerate(stamps):
        session_id, match_id = base + i + 1, match_base + i + 1
        kind = "singles" if rng.random() < SINGLES_SHARE else "doubles"
        picked = rng.sample(range(players), 2 if kind == "singles" else 4)
        half = len(picked) // 2
        teams = ((1, picked[:half]), (2, picked[half:]))
        s1, s2 = score(rng)
        step = (abs(s1 - s2) / 11 * 0.5 + 1) * 32
        team1_won = s1 > s2
        session_rows.append((session_id, stamp, "Web UI Session"))
        match_rows.append((match_id, session_id, kind, stamp, s1, s2))
        current = ratings[kind]
        for team, members in teams:
            change = step if (team == 1) == team1_won else -step
            for p in members:
                before = current[p]
                current[p] = before + change
                participant_rows.append((match_id, p + 1, team, before, NEW_RD, NEW_VOLATILITY,
                                         current[p], NEW_RD, NEW_VOLATILITY, change))

    player_rows = []
    for i, name in enumerate(names):
        handle = name.lower().replace(" ", ".").replace("'", "")
        email = None if i % 7 == 3 else f"{handle}@example.com"
        player_rows.append((i + 1, name, email, ratings["singles"][i], NEW_RD, NEW_VOLATILITY,
                            ratings["doubles"][i], NEW_RD, NEW_VOLATILITY, joined, joined))

    with conn:  # one transaction
        conn.executemany(
            "INSERT INTO players (id, name, email, singles_rating, singles_rd, singles_volatility,"
            " doubles_rating, doubles_rd, doubles_volatility, created_at, last_played)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", player_rows)
        conn.executemany("INSERT INTO sessions (id, start_time, notes) VALUES (?, ?, ?)",
                         session_rows)
        conn.executemany(
            "INSERT INTO matches (id, session_id, match_type, timestamp, team1_score, team2_score)"
            " VALUES (?, ?, ?, ?, ?, ?)", match_rows)
        conn.executemany(
            "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before,"
            " volatility_before, rating_after, rd_after, volatility_after, rating_change)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", participant_rows)
    return len(participant_rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("path")
    ap.add_argument("--players", type=int, default=200)
    ap.add_argument("--matches", type=int, default=100_000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--per-day", type=int, default=100)
    ap.add_argument("--end-date", type=datetime.date.fromisoformat,
                    default=datetime.datetime.now(datetime.timezone.utc).date())
    # The server never runs ANALYZE, so by default neither do we: its query
    # plans on real data are made without statistics.
    ap.add_argument("--analyze", action="store_true", help="run ANALYZE afterwards")
    ap.add_argument("--sql", action="append", default=[],
                    help="SQL to run afterwards, e.g. an index to try (repeatable)")
    args = ap.parse_args()
    if args.players < 4 or args.matches < 0 or args.per_day < 1:
        ap.error("need at least 4 players, matches >= 0 and per-day >= 1")

    started = time.monotonic()
    if not os.path.exists(args.path):
        sys.exit(f"{args.path}: no such file; start the server once with DATABASE_PATH={args.path}")
    conn = sqlite3.connect(args.path)
    conn.execute("PRAGMA foreign_keys = ON")
    tables = {row[0] for row in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    if not {"players", "sessions", "matches", "match_participants"} <= tables:
        sys.exit(f"{args.path}: no schema; start the server once with DATABASE_PATH={args.path}")
    if conn.execute("SELECT COUNT(*) FROM players").fetchone()[0]:
        sys.exit(f"{args.path}: already holds players; give a fresh path")
    participants = generate(conn, args.players, args.matches, args.seed, args.per_day,
                            args.end_date)
    for script in args.sql:
        conn.executescript(script)
    if args.analyze:
        conn.execute("ANALYZE")
    conn.close()
    print(f"{args.path}: {args.players} players, {args.matches} matches, {participants} "
          f"participant rows in {time.monotonic() - started:.1f}s")


if __name__ == "__main__":
    main()
