"""The command-line export and import, run on a database file, and what the
CSV round trip compares: every player, match and participant row by name
and time, ratings as the stored doubles."""

import csv
import os
import sqlite3
import subprocess
import sys

from harness import BINARY

BENCH_DB = os.path.join(os.path.dirname(__file__), "..", "..", "bench", "make_bench_db.py")


def run(db_path, *args, timeout=120):
    """The binary's command line; (status, stdout, stderr)."""
    env = dict(os.environ, DATABASE_PATH=db_path)
    done = subprocess.run([os.path.abspath(BINARY), *args], env=env, capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


# Started from a fresh interpreter, not forked from this one: a child's
# peak size counts what its parent held before the exec.
_MEASURE = (
    "import os, sys\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "    os.execv(sys.argv[1], sys.argv[1:])\n"
    "_, status, usage = os.wait4(pid, 0)\n"
    "sys.stderr.write('\\npeak-kib %d\\n' % usage.ru_maxrss)\n"
    "sys.exit(os.waitstatus_to_exitcode(status))\n")


def run_measured(db_path, *args):
    """The same, and the peak resident size of that process alone, in KiB."""
    env = dict(os.environ, DATABASE_PATH=db_path)
    done = subprocess.run([sys.executable, "-c", _MEASURE, os.path.abspath(BINARY), *args],
                          env=env, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    err = done.stderr.decode("utf-8", "replace")
    err, _, peak = err.rpartition("\npeak-kib ")
    return done.returncode, done.stdout.decode("utf-8", "replace"), err, int(peak)


def make_club(db_path, players=24, matches=2000):
    """A database with the schema and a generated club whose ledger holds."""
    status, _, err = run(db_path, "export", os.path.join(os.path.dirname(db_path), "schema-only"))
    assert status == 0, err
    subprocess.run([sys.executable, BENCH_DB, db_path, "--players", str(players), "--matches",
                    str(matches), "--end-date", "2025-06-01"], check=True, capture_output=True)


def dump(db_path):
    """Everything the round trip keeps, without the ids a new file renumbers."""
    db = sqlite3.connect(db_path)
    try:
        players = db.execute(
            "SELECT name, email, singles_rating, singles_rd, singles_volatility, doubles_rating, "
            "doubles_rd, doubles_volatility FROM players ORDER BY name").fetchall()
        matches = db.execute(
            "SELECT m.timestamp, m.match_type, m.team1_score, m.team2_score, "
            "(SELECT group_concat(p.name || '/' || mp.team || '/' || mp.rating_before || '/' || "
            "mp.rd_before || '/' || mp.volatility_before || '/' || mp.rating_after || '/' || "
            "mp.rd_after || '/' || mp.volatility_after || '/' || mp.rating_change, ';') "
            " FROM (SELECT * FROM match_participants WHERE match_id = m.id ORDER BY id) mp "
            " JOIN players p ON p.id = mp.player_id) FROM matches m ORDER BY m.id").fetchall()
        # Bit for bit: the doubles themselves, not their text.
        raw = db.execute(
            "SELECT p.name, mp.rating_before, mp.rating_after, mp.rating_change FROM "
            "match_participants mp JOIN players p ON p.id = mp.player_id "
            "ORDER BY mp.match_id, mp.id").fetchall()
        return {"players": players, "matches": matches, "participants": raw}
    finally:
        db.close()


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def write_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f, lineterminator="\r\n").writerows(rows)
