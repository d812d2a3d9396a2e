#!/usr/bin/env bash
# The daily pages on databases of SMALL and BIG matches with 40 matches a day,
# against the straightforward statements of the day's figures in the same run.
#
# Usage: bench/daily_bench.sh [BUILD_DIR]   (default build; a Release or
#        RelWithDebInfo build with build/daily_bench in it)
# Environment: SMALL=1000 BIG=100000 PLAYERS=200 PER_DAY=40 SECONDS=3
# Touches no port; everything lives in a temporary folder removed at the end.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
SMALL=${SMALL:-1000}
BIG=${BIG:-100000}
PLAYERS=${PLAYERS:-200}
PER_DAY=${PER_DAY:-40}
SECONDS_EACH=${SECONDS:-3}
DAY=$(date -u +%Y-%m-%d)  # the generator's last day, full with PER_DAY matches
TMP=$(mktemp -d /tmp/rallyboard-dailybench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

for n in "$SMALL" "$BIG"; do
  "$BUILD/daily_bench" --schema "$TMP/$n.db"
  /usr/bin/python3 "$HERE/make_bench_db.py" "$TMP/$n.db" --players "$PLAYERS" --matches "$n" \
    --per-day "$PER_DAY" --end-date "$DAY" >&2
done
"$BUILD/daily_bench" "$TMP/$SMALL.db" "$TMP/$BIG.db" "$DAY" "$SECONDS_EACH"
