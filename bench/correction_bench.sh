#!/usr/bin/env bash
# Editing and removing the oldest match of the most active player on a
# database of MATCHES matches, against recording one match in the same run.
#
# Usage: bench/correction_bench.sh [BUILD_DIR]   (default build; a Release or
#        RelWithDebInfo build with build/correction_bench in it)
# Environment: MATCHES=100000 PLAYERS=200 ROUNDS=30 DIR=/tmp (where the
#              database lives: the disk under test)
# Touches no port; the database is removed at the end.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
MATCHES=${MATCHES:-100000}
PLAYERS=${PLAYERS:-200}
ROUNDS=${ROUNDS:-30}
TMP=$(mktemp -d "${DIR:-/tmp}/rallyboard-correctionbench.XXXXXX")
trap 'rm -rf "$TMP"' EXIT

"$BUILD/correction_bench" --schema "$TMP/bench.db"
/usr/bin/python3 "$HERE/make_bench_db.py" "$TMP/bench.db" --players "$PLAYERS" \
  --matches "$MATCHES" >&2
"$BUILD/correction_bench" "$TMP/bench.db" "$ROUNDS"
