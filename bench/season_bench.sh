#!/usr/bin/env bash
# A season's page on a database of MATCHES matches over PLAYERS players,
# against the all-time leaderboard's first view, in the same run
# (bench/season_bench.cpp).
#
# Usage: bench/season_bench.sh [BUILD_DIR]   (default build; a Release or
#        RelWithDebInfo build with build/season_bench in it)
# Environment: MATCHES=100000 PLAYERS=24 PER_DAY=40 BENCH_SECONDS=3. Touches no
# port; everything lives in a temporary folder removed at the end.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
MATCHES=${MATCHES:-100000}
PLAYERS=${PLAYERS:-24}
PER_DAY=${PER_DAY:-40}
SECONDS_EACH=${BENCH_SECONDS:-3}
TMP=$(mktemp -d /tmp/rallyboard-seasonbench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

"$BUILD/season_bench" --schema "$TMP/bench.db"
/usr/bin/python3 "$HERE/make_bench_db.py" "$TMP/bench.db" --players "$PLAYERS" \
  --matches "$MATCHES" --per-day "$PER_DAY" >&2
"$BUILD/season_bench" "$TMP/bench.db" "$SECONDS_EACH"
