#!/usr/bin/env bash
# HTTP throughput, scaling and memory of the server, measured against nginx
# serving the very same bytes in the same run, so the figures are ratios that
# mean the same on any machine.
#
# Usage: bench/http_bench.sh [BINARY]      (default build/rallyboard; build it
#        yourself first, in Release: cmake -DCMAKE_BUILD_TYPE=Release ...)
# Run by hand; not part of the test command. Needs wrk, nginx (nginx-light),
# curl and /usr/bin/python3. Takes about six minutes with the defaults.
#
# Environment (all optional):
#   DURATION=10s     length of each throughput run (wrk -d)
#   SINGLE=5s        length of each one-connection run
#   ROUNDS=3         alternating big/small rounds of the one-connection runs
#   WARMUP=2s        untimed run before each measured one
#   THREADS=4        wrk threads
#   NGINX_PORT=3081  loopback port of the reference nginx
#   BIG=100000 MID=10000 SMALL=1000 PLAYERS=200   sizes of the generated
#                    databases
#   CONNS="64 256"   connection counts of the per-route runs
#   TAIL_CONNS=2000  connections of the tail-latency run on /
#   PER_DAY=40       matches a day in them; the last day (today, UTC) is the
#                    day of the daily pages
#   PROFILE_ID=      player whose profile is measured (default: the one with
#                    the most matches in the big database)
#   BENCH_SQL=       SQL run on both generated databases after filling them,
#                    e.g. "CREATE INDEX ..." to try an index
#   PARTS="base misses gzip session"   which parts to run (see below)
#   WRITES="1 10"    recordings per second of the session-load runs
#   MISS_ROUTES=     when set, the misses part measures only these paths
#                    (space-separated, as in the list of read routes)
# The server inherits the environment (so GLIBC_TUNABLES and the like reach
# it); DATABASE_PATH is set here.
#
# What it does, holding the port-3000 lock for the whole run:
#  1. Starts the server on a fresh database; prints its idle VmRSS.
#  2. GET / at 64 and 256 connections, server and nginx; prints the server's
#     VmHWM (peak resident memory) after the 256-connection run.
#  3. Generates two databases (schema by the server's own migrations, rows by
#     bench/make_bench_db.py): BIG and SMALL matches over PLAYERS players.
#  4. On the mid and the big one: every read route (the daily pages with and
#     without a date) at CONNS connections, server and nginx. Repeated
#     requests of one route are answered from the answer cache after the
#     first; RESPONSE_CACHE_BYTES=0 in the environment measures without it.
#  4b. GET / at TAIL_CONNS connections: p99 latency of the server and of
#     nginx, and the server's peak resident memory (VmHWM) through it (the
#     mark reset before it, so that it is not the per-route runs' peak).
#  5. GET / and each of those pages on one connection on the big and the
#     small database, in ROUNDS alternating rounds; prints how many times
#     slower the big one is (medians).
#  6. When daily_bench was built beside the binary: the two daily pages
#     in-process against the straightforward statements of the day's figures
#     run one after another, on the same two databases (bench/daily_bench.cpp).
#  7. (misses) Every read route at 64 connections with the answer cache off
#     (RESPONSE_CACHE_BYTES=0), on the mid and the big database.
#  8. (gzip) Every read route at 64 connections with "Accept-Encoding: gzip",
#     against nginx serving the same pages precompressed (gzip_static, gzip
#     -9): body bytes on the wire and requests/s; and the server's bytes
#     for "Accept-Encoding: br" (its kept brotli copy).
#  9. (session) A session's load: 64 connections reading every read route and
#     every player's profile in turn while recordings arrive at each rate of
#     WRITES per second; reads/s, p99 and the hit rate (answers whose ETag
#     the previous answer of that path had), against nginx serving the same
#     pages with the same script.
# For each path nginx serves the body the server answered, with the same
# Content-Type, from a file: the ratio server/nginx says how close the server
# comes to a static file server on the same machine and the same load tool.
# A path that does not answer 200 is reported and skipped.
#
# Targets: every route's ratio >= 0.5; p99 at TAIL_CONNS <= 3x nginx's;
# big vs small one connection <= 2x (the daily pages <= 3x, and >= 10x faster than the
# straightforward statements at the big size); idle RSS <= 10 MiB; peak RSS during the 256-connection
# run <= 64 MiB.
#
# Traffic goes to 127.0.0.1 only; every process started here is stopped by
# its pid when the script exits.
set -euo pipefail

BIN=$(realpath "${1:-build/rallyboard}")
HERE=$(cd "$(dirname "$0")" && pwd)
DURATION=${DURATION:-10s}
SINGLE=${SINGLE:-5s}
ROUNDS=${ROUNDS:-3}
WARMUP=${WARMUP:-2s}
THREADS=${THREADS:-4}
NGINX_PORT=${NGINX_PORT:-3081}
BIG=${BIG:-100000}
MID=${MID:-10000}
CONNS=${CONNS:-64 256}
TAIL_CONNS=${TAIL_CONNS:-2000}
SMALL=${SMALL:-1000}
PLAYERS=${PLAYERS:-200}
PER_DAY=${PER_DAY:-40}
DAY=$(date -u +%Y-%m-%d)
PROFILE_ID=${PROFILE_ID:-}
PARTS=${PARTS:-base misses gzip session}
WRITES=${WRITES:-1 10}
has() { [[ " $PARTS " == *" $1 "* ]]; }
SERVER=http://127.0.0.1:3000
START_TIMEOUT=20

for tool in wrk nginx curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$BIN" ]] || { echo "not an executable: $BIN" >&2; exit 1; }

# wrk and both servers need a descriptor per connection of the tail run.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

exec 9>/tmp/rallyboard-port3000.lock
flock 9

TMP=$(mktemp -d /tmp/rallyboard-httpbench.XXXXXX)
chmod 755 "$TMP"  # nginx workers may run as another user
SERVER_PID=
NGINX_PID=

stop_pid() {  # pid: TERM, then KILL after 5 s
  local pid=$1
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "$NGINX_PID"
  stop_pid "$SERVER_PID"
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until `check...` succeeds; stops the run if the process dies or
# START_TIMEOUT passes first, showing its log.
wait_started() {  # name pid log check...
  local name=$1 pid=$2 log=$3
  shift 3
  local deadline=$((SECONDS + START_TIMEOUT))
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name exited during start-up:" >&2; cat "$log" >&2; exit 1
    fi
    ((SECONDS < deadline)) || { echo "$name did not start in ${START_TIMEOUT}s" >&2; exit 1; }
    sleep 0.05
  done
}

# --- server -----------------------------------------------------------------
start_server() {  # db path [VAR=value...]
  local log=$TMP/server.log db=$1
  shift
  : >"$log"
  # 9>&-: the lock stays with this script, never with a server left behind.
  env DATABASE_PATH="$db" "$@" "$BIN" >"$log" 2>&1 </dev/null 9>&- &
  SERVER_PID=$!
  wait_started server "$SERVER_PID" "$log" grep -q '^🎾 Record Match:' "$log"
}

stop_server() { stop_pid "$SERVER_PID"; SERVER_PID=; }

kib() {  # field of /proc/PID/status, in KiB
  awk -v f="$1:" '$1 == f { print $2 }' "/proc/$SERVER_PID/status"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- nginx ------------------------------------------------------------------
# Serves $TMP/doc/body at `path` with `content_type`, as a tuned static server.
start_nginx() {  # path content_type [gzip: serve body.gz to who takes it]
  local dir=$TMP/nginx
  rm -rf "$dir" && mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=16;
  keepalive_requests 10000000;
  keepalive_timeout 65;
  types {}
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = ${1%%\?*} {
      default_type "$2";
      root $TMP/doc;
      ${3:+gzip_static on;}
      try_files /body =404;
    }
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log" </dev/null 9>&- &
  NGINX_PID=$!
  wait_started nginx "$NGINX_PID" "$dir/error.log" curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT$1"
}

stop_nginx() { stop_pid "$NGINX_PID"; NGINX_PID=; }

# --- load -------------------------------------------------------------------
rps() {  # url connections threads duration -> requests/s (after a warm-up)
  wrk -t"$3" -c"$2" -d"$WARMUP" --timeout 10s "$1" >/dev/null
  local out
  out=$(wrk -t"$3" -c"$2" -d"$4" --timeout 10s "$1")
  if [[ -n "$SERVER_PID" ]] && ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "the server died during the run on $1:" >&2; cat "$TMP/server.log" >&2; exit 1
  fi
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "wrk $1 -c$2: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

# Fetches the server's body of `path` into $TMP/doc/body; sets CT. Fails
# (status 1) when the answer is not 200.
fetch_body() {  # path
  mkdir -p "$TMP/doc" && chmod 755 "$TMP/doc"
  local meta status
  meta=$(curl -s -o "$TMP/doc/body" -w '%{http_code} %{content_type}' "$SERVER$1")
  chmod 644 "$TMP/doc/body"
  status=${meta%% *}
  CT=${meta#* }
  [[ "$status" == 200 ]] || { LAST_STATUS=$status; return 1; }
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
verdict() {  # value op target ("-": none)
  awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {
    if (t == "-") { print "-"; exit }
    if (v == "-") { print "?"; exit }
    ok = (op == ">=") ? v >= t : v <= t
    print ok ? "ok" : "MISS" }'
}

ROWS=()
row() { ROWS+=("$(printf '%-18s %5s %12s %12s %7s  %-9s %s' "$@")"); printf '%s\n' "${ROWS[-1]}"; }
header() { printf '%-18s %5s %12s %12s %7s  %-9s %s\n' path conns server/s nginx/s ratio target ""; }

versus_nginx() {  # path connections target
  local path=$1 conns=$2 target=$3
  if ! fetch_body "$path"; then
    row "$path" "$conns" "-" "-" "-" ">= $target" "skipped: server answered $LAST_STATUS"
    return
  fi
  local bytes ours theirs r
  bytes=$(stat -c %s "$TMP/doc/body")
  start_nginx "$path" "$CT"
  if ! cmp -s "$TMP/doc/body" <(curl -s "http://127.0.0.1:$NGINX_PORT$path"); then
    echo "nginx does not serve the same body for $path" >&2; exit 1
  fi
  ours=$(rps "$SERVER$path" "$conns" "$THREADS" "$DURATION")
  theirs=$(rps "http://127.0.0.1:$NGINX_PORT$path" "$conns" "$THREADS" "$DURATION")
  stop_nginx
  r=$(ratio "$ours" "$theirs")
  row "$path" "$conns" "$ours" "$theirs" "$r" ">= $target" "$(verdict "$r" '>=' "$target") (${bytes} B)"
}

p99() {  # url connections -> p99 latency in ms (after a warm-up)
  wrk -t"$THREADS" -c"$2" -d"$WARMUP" --timeout 10s "$1" >/dev/null
  local out
  out=$(wrk -t"$THREADS" -c"$2" -d"$DURATION" --timeout 10s --latency "$1")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "wrk $1 -c$2: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  awk '$1 == "99%" { v = $2; u = v; sub(/[a-z]+$/, "", v); sub(/^[0-9.]+/, "", u)
         f = (u == "us") ? 0.001 : (u == "s") ? 1000 : 1; printf "%.2f", v * f }' <<<"$out"
}

tail_vs_nginx() {  # path connections
  fetch_body "$1" || return
  start_nginx "$1" "$CT"
  local ours theirs r
  ours=$(p99 "$SERVER$1" "$2")
  theirs=$(p99 "http://127.0.0.1:$NGINX_PORT$1" "$2")
  stop_nginx
  r=$(ratio "$ours" "$theirs")
  printf '%-18s %5s %9s ms %9s ms %7s  %-9s %s\n' "$1" "$2" "$ours" "$theirs" "$r" "<= 3" \
    "$(verdict "$r" '<=' 3) (p99 server, nginx, ratio)"
}

echo "binary: $BIN"
echo "machine: $(nproc) cores; wrk -t$THREADS, $DURATION per run (+$WARMUP warm-up)"
echo

# --- 1, 2: fresh database ---------------------------------------------------
if has base; then
start_server "$TMP/fresh/fresh.db"
sleep 1
IDLE=$(kib VmRSS)
header
versus_nginx / 64 0.5
versus_nginx / 256 0.5
PEAK=$(kib VmHWM)
stop_server
fi

# --- 3: generated databases -------------------------------------------------
make_db() {  # path matches
  start_server "$1"  # the migrations make the schema
  stop_server
  local extra=()
  [[ -n "${BENCH_SQL:-}" ]] && extra=(--sql "$BENCH_SQL")
  /usr/bin/python3 "$HERE/make_bench_db.py" "$1" --players "$PLAYERS" --matches "$2" \
    --per-day "$PER_DAY" --end-date "$DAY" "${extra[@]+"${extra[@]}"}" >&2
}
echo >&2
make_db "$TMP/big/big.db" "$BIG"
make_db "$TMP/small/small.db" "$SMALL"
if [[ -z "$PROFILE_ID" ]]; then
  PROFILE_ID=$(/usr/bin/python3 - "$TMP/big/big.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute("SELECT player_id FROM match_participants GROUP BY player_id"
                 " ORDER BY COUNT(*) DESC, player_id LIMIT 1").fetchone()[0])
EOF
)
fi
PAGES=(/leaderboard /api/leaderboard /matches "/players/$PROFILE_ID" "/daily?date=$DAY"
       "/daily/public?date=$DAY")

# --- 4: every read route on the mid and the big database ----------------------
make_db "$TMP/mid/mid.db" "$MID"
for size in mid big; do cp "$TMP/$size/$size.db" "$TMP/$size/pristine.db"; done
READ_ROUTES=(/ /leaderboard /players "/players/$PROFILE_ID" "/players/$PROFILE_ID/edit" /matches
             /matches/new "/balance?p1=1&p2=2&p3=3&p4=4" /sessions /sessions/1/preview /daily
             "/daily?date=$DAY" /daily/public "/daily/public?date=$DAY" /api/leaderboard
             /api/players)
if has base; then
for size in mid big; do
  start_server "$TMP/$size/$size.db"
  echo
  echo "database: $([[ $size == big ]] && echo "$BIG" || echo "$MID") matches, $PLAYERS players (profile: player $PROFILE_ID)"
  header
  for p in "${READ_ROUTES[@]}"; do
    for c in $CONNS; do versus_nginx "$p" "$c" 0.5; done
  done
  if [[ $size == big ]]; then
    BIG_HWM=$(kib VmHWM)
  else
    MID_HWM=$(kib VmHWM)
    # From here the high-water mark is that of these connections alone
    # (kept answers and all), not of the per-route runs before them.
    echo 5 >"/proc/$SERVER_PID/clear_refs"
    echo
    echo "tail at $TAIL_CONNS connections"
    tail_vs_nginx / "$TAIL_CONNS"
    TAIL_HWM=$(kib VmHWM)
  fi
  stop_server
done
fi
# --- 5: one connection, big vs small ------------------------------------------
for _ in 1; do  # (a loop only so that a part not asked for can be left)
has base || break
# Rounds alternate between the two databases, so that a spell of load on the
# machine falls on both; each path's figure is its median over the rounds.
declare -A ONE_BIG ONE_SMALL STATUS_OF
ONE_PATHS=(/ "${PAGES[@]}")
median() { tr ' ' '\n' <<<"$*" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for ((round = 1; round <= ROUNDS; round++)); do
  start_server "$TMP/big/big.db"
  for p in "${ONE_PATHS[@]}"; do
    if fetch_body "$p"; then ONE_BIG[$p]+=" $(rps "$SERVER$p" 1 1 "$SINGLE")"; else STATUS_OF[$p]=$LAST_STATUS; fi
  done
  stop_server
  start_server "$TMP/small/small.db"
  for p in "${ONE_PATHS[@]}"; do
    [[ -n "${ONE_BIG[$p]:-}" ]] && fetch_body "$p" && ONE_SMALL[$p]+=" $(rps "$SERVER$p" 1 1 "$SINGLE")"
  done
  stop_server
done
for p in "${ONE_PATHS[@]}"; do
  [[ -n "${ONE_BIG[$p]:-}" ]] && ONE_BIG[$p]=$(median ${ONE_BIG[$p]})
  [[ -n "${ONE_SMALL[$p]:-}" ]] && ONE_SMALL[$p]=$(median ${ONE_SMALL[$p]})
done

echo
echo "one connection: requests/s on $SMALL vs $BIG matches, median of $ROUNDS rounds (slowdown = small/big)"
printf '%-18s %12s %12s %9s  %-7s %s\n' path "$SMALL/s" "$BIG/s" slowdown target ""
for p in "${ONE_PATHS[@]}"; do
  if [[ -z "${ONE_BIG[$p]:-}" || -z "${ONE_SMALL[$p]:-}" ]]; then
    printf '%-18s %12s %12s %9s  %-7s %s\n' "$p" - - - "<= 2" "skipped: server answered ${STATUS_OF[$p]:-non-200}"
    continue
  fi
  s=$(ratio "${ONE_SMALL[$p]}" "${ONE_BIG[$p]}")
  limit=2
  [[ "$p" == /daily* ]] && limit=3  # the all-time synergy grows with the pairs who played
  printf '%-18s %12s %12s %8sx  %-7s %s\n' "$p" "${ONE_SMALL[$p]}" "${ONE_BIG[$p]}" "$s" "<= $limit" "$(verdict "$s" '<=' "$limit")"
done

echo
echo "memory"
printf '%-44s %8s MiB  %-7s %s\n' "idle after start (VmRSS)" "$(mib "$IDLE")" "<= 10" "$(verdict "$(mib "$IDLE")" '<=' 10)"
printf '%-44s %8s MiB  %-7s %s\n' "peak through the 256-connection run (VmHWM)" "$(mib "$PEAK")" "<= 64" "$(verdict "$(mib "$PEAK")" '<=' 64)"
printf '%-44s %8s MiB  %-7s %s\n' "peak through $TAIL_CONNS connections (VmHWM)" "$(mib "$TAIL_HWM")" "<= 64" "$(verdict "$(mib "$TAIL_HWM")" '<=' 64)"
printf '%-44s %8s MiB\n' "peak through the mid-database runs (VmHWM)" "$(mib "$MID_HWM")"
printf '%-44s %8s MiB\n' "peak through the big-database runs (VmHWM)" "$(mib "$BIG_HWM")"

# --- 6: the daily pages against the straightforward statements ---------------
DAILY_BENCH=$(dirname "$BIN")/daily_bench
if [[ -x "$DAILY_BENCH" ]]; then
  echo
  "$DAILY_BENCH" "$TMP/small/small.db" "$TMP/big/big.db" "$DAY" 3
fi
done


# --- 7: misses, the answer cache off ------------------------------------------
miss_target() {
  case $1 in
    / | /players/*) echo 0.05 ;;
    /daily*) echo 0.2 ;;
    *) echo - ;;
  esac
}
if has misses; then
  for size in mid big; do
    cp "$TMP/$size/pristine.db" "$TMP/$size/$size.db"
    start_server "$TMP/$size/$size.db" RESPONSE_CACHE_BYTES=0
    echo
    echo "misses (RESPONSE_CACHE_BYTES=0): $([[ $size == big ]] && echo "$BIG" || echo "$MID") matches"
    header
    for p in "${READ_ROUTES[@]}"; do
      [[ "$p" == */edit || "$p" == /matches/new ]] && continue
      [[ -n "${MISS_ROUTES:-}" && " $MISS_ROUTES " != *" $p "* ]] && continue
      versus_nginx "$p" 64 "$(miss_target "$p")"
    done
    stop_server
  done
fi

# --- 8: gzip against nginx's gzip_static ---------------------------------------
GZ=(-H "Accept-Encoding: gzip")
rps_gzip() {  # url -> requests/s with gzip asked for
  wrk -t"$THREADS" -c64 -d"$WARMUP" --timeout 10s "${GZ[@]}" "$1" >/dev/null
  wrk -t"$THREADS" -c64 -d"$DURATION" --timeout 10s "${GZ[@]}" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}
if has gzip; then
  cp "$TMP/mid/pristine.db" "$TMP/mid/mid.db"
  start_server "$TMP/mid/mid.db"
  echo
  echo "gzip at 64 connections, $MID matches: body bytes (plain, server gzip, nginx gzip -9, server br) and requests/s"
  printf '%-28s %8s %8s %8s %8s %10s %10s %6s\n' path plain server nginx br server/s nginx/s ratio
  for p in "${READ_ROUTES[@]}"; do
    fetch_body "$p" || continue
    gzip -9 -n -c "$TMP/doc/body" >"$TMP/doc/body.gz"
    chmod 644 "$TMP/doc/body.gz"
    ours_gz=$(curl -s "${GZ[@]}" "$SERVER$p" | wc -c)
    curl -s -o /dev/null -H "Accept-Encoding: br" "$SERVER$p"  # a miss first: then the kept copy
    ours_br=$(curl -s -H "Accept-Encoding: br" "$SERVER$p" | wc -c)
    start_nginx "$p" "$CT" gzip
    theirs_gz=$(curl -s "${GZ[@]}" "http://127.0.0.1:$NGINX_PORT$p" | wc -c)
    ours=$(rps_gzip "$SERVER$p")
    theirs=$(rps_gzip "http://127.0.0.1:$NGINX_PORT$p")
    stop_nginx
    rm -f "$TMP/doc/body.gz"
    printf '%-28s %8s %8s %8s %8s %10s %10s %6s\n' "$p" "$(stat -c %s "$TMP/doc/body")" "$ours_gz" \
      "$theirs_gz" "$ours_br" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
  done
  stop_server
fi

# --- 9: a session's load: reads of every page while matches are recorded -------
# nginx serves every page of the list from a file of its own.
start_nginx_pages() {  # list file
  local dir=$TMP/nginx i=0 locations="" path seen=" "
  rm -rf "$dir" "$TMP/pages" && mkdir -p "$dir" "$TMP/pages" && chmod 755 "$TMP/pages"
  while read -r path; do
    local bare=${path%%\?*}
    [[ "$seen" == *" $bare "* ]] && continue
    seen+="$bare "
    i=$((i + 1))
    local ct
    ct=$(curl -s -o "$TMP/pages/$i" -w '%{content_type}' "$SERVER$path")
    chmod 644 "$TMP/pages/$i"
    locations+="location = $bare { default_type \"$ct\"; root $TMP/pages; try_files /$i =404; }"$'\n'
  done <"$1"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=1024;
  keepalive_requests 10000000;
  keepalive_timeout 65;
  types {}
  server {
    listen 127.0.0.1:$NGINX_PORT;
$locations
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log" </dev/null 9>&- &
  NGINX_PID=$!
  wait_started nginx "$NGINX_PID" "$dir/error.log" curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/"
}

# Each connection walks the list from its own place; an answer whose ETag
# this thread has had before was a kept one given out again.
cat >"$TMP/session.lua" <<'EOF'
local paths = {}
for line in io.lines(os.getenv("PAGES_FILE")) do paths[#paths + 1] = line end
local threads = {}
function setup(thread) table.insert(threads, thread) end
local i, seen = 0, {}
hits, answers = 0, 0  -- globals: done() reads them through thread:get
function init(args) i = math.random(#paths) end
function request()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
function response(status, headers, body)
  answers = answers + 1
  local tag = headers["ETag"]
  if tag then
    if seen[tag] then hits = hits + 1 end
    seen[tag] = true
  end
end
function done(summary, latency, requests)
  local h, n = 0, 0
  for _, t in ipairs(threads) do h = h + t:get("hits"); n = n + t:get("answers") end
  io.write(string.format("hits %d %d\n", h, n))
end
EOF

# Records doubles matches among the first players at `rate` a second for
# `seconds`, on one keep-alive connection.
cat >"$TMP/record.py" <<'EOF'
import http.client, random, sys, time
rate, seconds, players = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
conn = http.client.HTTPConnection("127.0.0.1", 3000, timeout=10)
end = time.monotonic() + seconds
n, next_at = 0, time.monotonic()
while time.monotonic() < end:
    a, b, c, d = random.sample(range(1, players + 1), 4)
    body = (f"match_type=doubles&team1_player1={a}&team1_player2={b}&team2_player1={c}"
            f"&team2_player2={d}&team1_score=11&team2_score={random.randint(0, 9)}")
    conn.request("POST", "/matches/new", body, {"Content-Type": "application/x-www-form-urlencoded"})
    r = conn.getresponse(); r.read()
    n += r.status == 303
    next_at += 1.0 / rate
    time.sleep(max(0.0, next_at - time.monotonic()))
print(n)
EOF

session_run() {  # base-url -> "reads/s p99-ms hits answers"
  local out
  out=$(PAGES_FILE=$TMP/pages.txt wrk -t"$THREADS" -c64 -d"$DURATION" --timeout 10s --latency \
    -s "$TMP/session.lua" "$1")
  awk '/^Requests\/sec:/ { r = $2 }
       $1 == "99%" { v = $2; u = v; sub(/[a-z]+$/, "", v); sub(/^[0-9.]+/, "", u)
         p = v * ((u == "us") ? 0.001 : (u == "s") ? 1000 : 1) }
       $1 == "hits" { h = $2; n = $3 }
       END { printf "%s %.2f %s %s", r, p, h, n }' <<<"$out"
}

if has session; then
  for size in mid big; do
    cp "$TMP/$size/pristine.db" "$TMP/$size/$size.db"
    start_server "$TMP/$size/$size.db"
    printf '%s\n' "${READ_ROUTES[@]}" | grep -v "/players/$PROFILE_ID" >"$TMP/pages.txt"
    for ((id = 1; id <= PLAYERS; id++)); do echo "/players/$id"; done >>"$TMP/pages.txt"
    start_nginx_pages "$TMP/pages.txt"
    echo
    echo "session load, $([[ $size == big ]] && echo "$BIG" || echo "$MID") matches: 64 connections over $(wc -l <"$TMP/pages.txt") pages"
    printf '%-12s %10s %9s %8s %10s %9s %6s %s\n' writes/s reads/s p99-ms hits nginx/s p99-ms ratio recorded
    read -r n_rps n_p99 _ _ <<<"$(session_run "http://127.0.0.1:$NGINX_PORT")"
    for rate in $WRITES; do
      secs=${DURATION%s}
      /usr/bin/python3 "$TMP/record.py" "$rate" "$((secs + 1))" 24 >"$TMP/recorded" &
      writer=$!
      read -r s_rps s_p99 hits answers <<<"$(session_run "$SERVER")"
      wait "$writer" || true
      printf '%-12s %10s %9s %7s%% %10s %9s %6s %s\n' "$rate" "$s_rps" "$s_p99" \
        "$(awk -v h="$hits" -v n="$answers" 'BEGIN { printf "%.1f", n ? 100 * h / n : 0 }')" \
        "$n_rps" "$n_p99" "$(ratio "$s_rps" "$n_rps")" "$(cat "$TMP/recorded")"
    done
    stop_nginx
    stop_server
  done
fi
