#!/usr/bin/env bash
# The profile page of the most active player on a database of MATCHES
# matches over PLAYERS players, against the seven statements it replaced, in
# the same run (bench/profile_bench.cpp).
#
# Usage: bench/profile_bench.sh [BUILD_DIR]   (default build; a Release or
#        RelWithDebInfo build with build/profile_bench in it)
# Environment: MATCHES=100000 PLAYERS=40 PER_DAY=40 SECONDS=3 PLAYER_ID=
# (40 players give the most active one about 8,400 participant rows at
# 100,000 matches). Touches no port; everything lives in a temporary folder
# removed at the end.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
MATCHES=${MATCHES:-100000}
PLAYERS=${PLAYERS:-40}
PER_DAY=${PER_DAY:-40}
SECONDS_EACH=${SECONDS:-3}
TMP=$(mktemp -d /tmp/rallyboard-profilebench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

"$BUILD/profile_bench" --schema "$TMP/bench.db"
/usr/bin/python3 "$HERE/make_bench_db.py" "$TMP/bench.db" --players "$PLAYERS" \
  --matches "$MATCHES" --per-day "$PER_DAY" >&2
"$BUILD/profile_bench" "$TMP/bench.db" "$SECONDS_EACH" ${PLAYER_ID:+"$PLAYER_ID"}
