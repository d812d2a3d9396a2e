#!/bin/sh
# The CSV export and import on a generated club of 24 players and 100,000
# matches: the server's resident size idle and at its peak while it sends
# each export file, each file's time, and the time of importing the
# exported players and matches into an empty database from the command line.
#
# Usage: bench/csv_bench.sh [BINARY]   (default build/rallyboard; uses port 3000)
set -eu
bin=$(realpath "${1:-build/rallyboard}")
here=$(dirname "$0")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=

DATABASE_PATH="$work/club.db" "$bin" export "$work/empty" >/dev/null
python3 "$here/make_bench_db.py" "$work/club.db" --players 24 --matches 100000 >/dev/null

DATABASE_PATH="$work/club.db" "$bin" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do curl -fs -o /dev/null http://127.0.0.1:3000/ && break; sleep 0.1; done
kib() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }
echo "idle: $(kib VmRSS) KiB resident"
for f in players matches participants leaderboard; do
  t=$(curl -fs -o "$work/$f.csv" -w '%{time_total}' "http://127.0.0.1:3000/export/$f.csv")
  echo "$f.csv: $(stat -c %s "$work/$f.csv") bytes in $t s; peak so far $(kib VmHWM) KiB"
done
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

DATABASE_PATH="$work/copy.db" "$bin" import players "$work/players.csv" >/dev/null
python3 - "$bin" "$work" <<'PY'
import os, subprocess, sys, time
bin, work = sys.argv[1], sys.argv[2]
start = time.monotonic()
out = subprocess.run([bin, "import", "matches", f"{work}/matches.csv"], check=True,
                     capture_output=True, env=dict(os.environ, DATABASE_PATH=f"{work}/copy.db"))
print(out.stdout.decode().splitlines()[-1])
print(f"import of 100,000 matches: {time.monotonic() - start:.2f} s")
PY
