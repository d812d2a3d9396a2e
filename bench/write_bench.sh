#!/usr/bin/env bash
# Recordings per second through the writer queue, and peak memory of the
# largest page, for one or more server binaries side by side (e.g. a build
# of the previous commit and this one).
#
# Usage: bench/write_bench.sh [BINARY...]   (default build/rallyboard)
# Run by hand; not part of the test command. Needs wrk, curl and
# /usr/bin/python3. About 100 s per binary with the defaults.
#
# Environment (all optional):
#   DURATION=10s   length of each recording run (wrk -d)
#   CLIENTS="1 8 64"  parallel recording clients (wrk connections)
#   ROUNDS=3       runs per binary and client count, interleaved; the best counts
#   NAMES=40 NAME_BYTES=60000   players of the memory step and their name size
#   DB_DIR=        where the databases live (default: under /tmp); a tmpfs
#                  such as /dev/shm takes the disk's fsync out of the figures
#
# For each binary, on a fresh database:
#  1. POST /matches/new (a doubles match of four players) from 1, 8 and 64
#     connections; prints recordings/s and the answers that were not 303.
#  2. NAMES players with names of NAME_BYTES bytes, then GET /balance, whose
#     page holds every name four times: prints the page size and how much the
#     server's peak resident memory (VmHWM) grew for one load and for 16 at
#     once. Target: within a small multiple (<= 4x) of the page size.
# Traffic goes to 127.0.0.1 only; every process started here is stopped by
# its pid when the script exits.
set -euo pipefail

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-"1 8 64"}
ROUNDS=${ROUNDS:-3}
NAMES=${NAMES:-40}
NAME_BYTES=${NAME_BYTES:-60000}
SERVER=http://127.0.0.1:3000
BINS=("$@")
((${#BINS[@]})) || BINS=(build/rallyboard)

for tool in wrk curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

exec 9>/tmp/rallyboard-port3000.lock
flock 9
TMP=$(mktemp -d "${DB_DIR:-/tmp}/rallyboard-writebench.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n "$SERVER_PID" ]] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_server() {  # binary db
  : >"$TMP/server.log"
  DATABASE_PATH=$2 "$1" >"$TMP/server.log" 2>&1 </dev/null 9>&- &
  SERVER_PID=$!
  for _ in $(seq 200); do
    grep -q '^🎾 Record Match:' "$TMP/server.log" && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "server did not start:" >&2; cat "$TMP/server.log" >&2; exit 1
}
stop_server() { kill -TERM "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=; }
hwm() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$SERVER_PID/status"; }

cat >"$TMP/record.lua" <<'EOF2'
wrk.method = "POST"
wrk.body = "match_type=doubles&team1_player1=1&team1_player2=2&team2_player1=3&team2_player2=4&team1_score=11&team2_score=5"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
EOF2

# Disk timing drifts with whatever else the machine does: each binary runs
# each client count ROUNDS times, interleaved with the others, and the best
# round counts.
record_rate() {  # binary clients -> "recordings/s failed p99-ms"
  rm -rf "$TMP/db" && mkdir -p "$TMP/db"
  start_server "$1" "$TMP/db/bench.db"
  for name in A B C D; do curl -s -o /dev/null -d "name=$name" "$SERVER/players/new"; done
  local threads=$(($2 < 4 ? $2 : 4)) out failed
  out=$(wrk -t"$threads" -c"$2" -d"$DURATION" --timeout 30s --latency -s "$TMP/record.lua" \
    "$SERVER/matches/new")
  failed=$(awk '/Non-2xx or 3xx/ { print $NF }' <<<"$out")
  stop_server
  echo "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out") ${failed:-0} $(awk '$1 == "99%" {
    v = $2; u = v; sub(/[a-z]+$/, "", v); sub(/^[0-9.]+/, "", u)
    printf "%.1f", v * ((u == "us") ? 0.001 : (u == "s") ? 1000 : 1) }' <<<"$out")"
}

echo "recordings/s and p99 ms (best of $ROUNDS rounds with its p99; failed answers summed over the rounds)"
printf '%-8s' clients
for bin in "${BINS[@]}"; do printf ' %28s' "$(basename "$(dirname "$(realpath "$bin")")")/$(basename "$bin")"; done
echo
for c in $CLIENTS; do
  declare -A best=() failed=() tail=()
  for _ in $(seq "$ROUNDS"); do
    for bin in "${BINS[@]}"; do
      read -r rate fails p99 < <(record_rate "$(realpath "$bin")" "$c")
      if awk -v a="${best[$bin]:-0}" -v b="$rate" 'BEGIN { exit !(b > a) }'; then
        best[$bin]=$rate
        tail[$bin]=$p99
      fi
      failed[$bin]=$((${failed[$bin]:-0} + fails))
    done
  done
  printf '%-8s' "$c"
  for bin in "${BINS[@]}"; do
    printf ' %10s %7s ms (%s failed)' "${best[$bin]}" "${tail[$bin]}" "${failed[$bin]}"
  done
  echo
  unset best failed tail
done
echo

for bin in "${BINS[@]}"; do
  bin=$(realpath "$bin")
  echo "binary: $bin"
  rm -rf "$TMP/db" && mkdir -p "$TMP/db"
  start_server "$bin" "$TMP/db/memory.db"
  /usr/bin/python3 - "$NAMES" "$NAME_BYTES" <<'EOF2'
import sys, urllib.parse, urllib.request
count, size = int(sys.argv[1]), int(sys.argv[2])
for i in range(count):
    name = f"{i:03d}" + "n" * (size - 3)
    body = urllib.parse.urlencode({"name": name}).encode()
    try:
        urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:3000/players/new", body))
    except urllib.error.HTTPError:
        pass  # the 303 to /players is followed; a refusal shows in the page size
EOF2
  before=$(hwm)
  page=$(curl -s -o "$TMP/page" -w '%{size_download}' "$SERVER/balance")
  one=$(hwm)
  for _ in $(seq 16); do curl -s -o /dev/null "$SERVER/balance" & done
  wait $(jobs -p | grep -v "^$SERVER_PID\$") 2>/dev/null || true
  many=$(hwm)
  stop_server
  awk -v p="$page" -v b="$before" -v o="$one" -v m="$many" 'BEGIN {
    printf "  /balance page %.1f MiB; peak grew %.1f MiB for one load (%.1fx the page), %.1f MiB for 16 at once (%.1fx)\n",
      p / 1048576, (o - b) / 1024, (o - b) * 1024 / p, (m - b) / 1024, (m - b) * 1024 / p }'
  echo
done
