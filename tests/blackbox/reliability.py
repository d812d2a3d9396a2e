"""Shared pieces of the reliability tests: the table of pages they walk, the
checks on the stored data that must hold after any load or crash, and
readers of the server process's memory and descriptors.

A page added to the system gets one line in PAGES; every reliability test
that walks pages (mixed load, hostile text, database faults) then covers it.
"""

import http.client
import os
import random
import time
import urllib.parse

from harness import HOST, PORT, read_only

# path template, kind ("html" or "json"), what the route answers when its
# queries fail: "static" reads no data and answers at once; "list" shows
# what it could read and stays 200; "record" needs one record and answers
# 500 (404 when it is missing).
# Placeholders: {player} a player id, {session} a session id, {p1}..{p4}
# four distinct player ids.
PAGES = [
    ("/", "html", "list"),
    ("/leaderboard", "html", "list"),
    ("/players", "html", "list"),
    ("/players/new", "html", "static"),
    ("/players/{player}", "html", "record"),
    ("/players/{player}/edit", "html", "record"),
    ("/matches", "html", "list"),
    ("/matches/new", "html", "list"),
    ("/balance?p1={p1}&p2={p2}&p3={p3}&p4={p4}", "html", "list"),
    ("/sessions", "html", "list"),
    ("/sessions/{session}/preview", "html", "record"),
    ("/daily", "html", "list"),
    ("/daily/public", "html", "list"),
    ("/api/leaderboard", "json", "list"),
    ("/api/players", "json", "list"),
]


def page_paths(player_ids, session_id, rng=random):
    """Every page of PAGES with its placeholders filled from the ids given."""
    four = rng.sample(player_ids, 4)
    player = rng.choice(player_ids)
    values = {"player": player, "session": session_id,
              "p1": four[0], "p2": four[1], "p3": four[2], "p4": four[3]}
    return [(template.format(**values), kind, rule) for template, kind, rule in PAGES]


class Client:
    """One keep-alive HTTP/1.1 connection; reconnects only when asked to."""

    def __init__(self, timeout=30):
        self.timeout = timeout
        self.conn = http.client.HTTPConnection(HOST, PORT, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        """(status, lowercased headers, body, seconds taken); raises on a
        dropped connection."""
        start = time.monotonic()
        self.conn.request(method, path, body=body, headers=headers or {})
        res = self.conn.getresponse()
        data = res.read()
        return (res.status, {k.lower(): v for k, v in res.getheaders()}, data,
                time.monotonic() - start)

    def get(self, path):
        return self.request("GET", path)

    def post_form(self, path, fields):
        return self.request("POST", path, body=urllib.parse.urlencode(fields),
                            headers={"Content-Type": "application/x-www-form-urlencoded"})

    def close(self):
        self.conn.close()


def match_form(rng, player_ids, team1_score=None, team2_score=None):
    """A random singles or doubles match among distinct players."""
    doubles = rng.random() < 0.5
    p = rng.sample(player_ids, 4 if doubles else 2)
    s1 = rng.randint(0, 15) if team1_score is None else team1_score
    s2 = rng.randint(0, 15) if team2_score is None else team2_score
    if doubles:
        return {"match_type": "doubles", "team1_player1": p[0], "team1_player2": p[1],
                "team2_player1": p[2], "team2_player2": p[3],
                "team1_score": s1, "team2_score": s2}
    return {"match_type": "singles", "team1_player1": p[0], "team1_player2": "",
            "team2_player1": p[1], "team2_player2": "", "team1_score": s1, "team2_score": s2}


# --- the stored data ----------------------------------------------------------

def integrity(db_path):
    with read_only(db_path) as db:
        return db.execute("PRAGMA integrity_check").fetchall()


def stored_data_faults(db_path, sessions_have_matches=True, tolerance=1e-6):
    """Everything that must hold of the stored data whatever happened to the
    server: the file's integrity, the foreign keys, every match with all its
    participant rows, no session without its match (until matches are
    deleted, which leaves their sessions), and each player's
    rating in each format equal to 1500 plus the sum of that player's stored
    changes in that format. Returns a list of what does not hold."""
    faults = []
    db = read_only(db_path)
    try:
        check = db.execute("PRAGMA integrity_check").fetchall()
        if check != [("ok",)]:
            faults.append(f"integrity_check: {check[:5]}")
        dangling = db.execute("PRAGMA foreign_key_check").fetchall()
        if dangling:
            faults.append(f"foreign_key_check: {dangling[:5]}")
        incomplete = db.execute(
            "SELECT m.id, m.match_type, COUNT(mp.id) FROM matches m "
            "LEFT JOIN match_participants mp ON mp.match_id = m.id GROUP BY m.id "
            "HAVING COUNT(mp.id) != CASE m.match_type WHEN 'doubles' THEN 4 ELSE 2 END").fetchall()
        if incomplete:
            faults.append(f"matches without all their participants: {incomplete[:5]}")
        orphans = sessions_have_matches and db.execute("SELECT COUNT(*) FROM sessions s WHERE NOT EXISTS "
                             "(SELECT 1 FROM matches m WHERE m.session_id = s.id)").fetchone()[0]
        if orphans:
            faults.append(f"{orphans} sessions without a match")
        rows = db.execute(
            "SELECT p.id, p.singles_rating, p.doubles_rating, "
            "(SELECT TOTAL(mp.rating_change) FROM match_participants mp JOIN matches m "
            " ON m.id = mp.match_id WHERE mp.player_id = p.id AND m.match_type != 'doubles'), "
            "(SELECT TOTAL(mp.rating_change) FROM match_participants mp JOIN matches m "
            " ON m.id = mp.match_id WHERE mp.player_id = p.id AND m.match_type = 'doubles') "
            "FROM players p").fetchall()
        for pid, singles, doubles, singles_sum, doubles_sum in rows:
            for label, rating, total in (("singles", singles, singles_sum),
                                         ("doubles", doubles, doubles_sum)):
                if abs(rating - (1500.0 + total)) > tolerance:
                    faults.append(f"player {pid} {label}: rating {rating!r} != "
                                  f"1500 + {total!r}")
    finally:
        db.close()
    return faults


# --- the server process -----------------------------------------------------

def status_kib(pid, field):
    """A field of /proc/PID/status in KiB (VmRSS, VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def open_fds(pid):
    """(all descriptors, sockets among them) of the process."""
    total = sockets = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        total += 1
        sockets += target.startswith("socket:")
    return total, sockets


# "address" or "thread" in the sanitizer builds, whose memory use says
# nothing about the server's own (ASan keeps freed memory in quarantine).
SANITIZER = os.environ.get("RALLYBOARD_SANITIZE", "")


def scaled(seconds):
    """Time allowances grow under the sanitizer builds, which run several
    times slower; loads stay bounded by their own clock."""
    return seconds * float(os.environ.get("RALLYBOARD_SLOWDOWN", "1"))
