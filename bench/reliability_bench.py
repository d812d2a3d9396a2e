#!/usr/bin/python3
"""Figures of the server under the reliability tests' loads, measured with
wrk: the mixed load (recordings from a few connections while many others
read every page and both JSON routes), and the peak resident memory while
2,000 connections are open and busy. The reads are also measured alone,
which shows what the recordings cost them. For scale, nginx serves the home page's
bytes to as many connections in the same run, and the read rate is printed
as a ratio to it.

Usage: bench/reliability_bench.py [BINARY]   (default build/rallyboard;
       build it in Release for figures worth quoting)
Run by hand, inside a private network namespace like every server start
here: unshare -n bash -c 'ip link set lo up; bench/reliability_bench.py'.
Needs wrk; nginx (nginx-light) for the reference. Takes about a minute.

Environment (optional): DURATION=10 (seconds per run), READERS=64,
WRITERS=8, BIG_CONNECTIONS=2000, PLAYERS=8, NGINX_PORT=3082.

Traffic goes to 127.0.0.1 only; every process started here is stopped by its
pid when the script ends.
"""

import fcntl
import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from reliability import PAGES, status_kib  # noqa: E402

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/rallyboard")
DURATION = int(os.environ.get("DURATION", "10"))
READERS = int(os.environ.get("READERS", "64"))
WRITERS = int(os.environ.get("WRITERS", "8"))
BIG = int(os.environ.get("BIG_CONNECTIONS", "2000"))
PLAYERS = int(os.environ.get("PLAYERS", "8"))
NGINX_PORT = int(os.environ.get("NGINX_PORT", "3082"))
BASE = "http://127.0.0.1:3000"

READ_SCRIPT = """
local paths = {%s}
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i %% #paths) + 1])
end
"""
# Random singles and doubles among the players, each with distinct players.
WRITE_SCRIPT = """
local ids = {%s}
local n = 0
local function pick(k)
  local pool, out = {}, {}
  for _, v in ipairs(ids) do pool[#pool + 1] = v end
  for j = 1, k do
    local at = math.random(#pool)
    out[j] = table.remove(pool, at)
  end
  return out
end
init = function(args) math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16)) end
request = function()
  n = n + 1
  local body
  if n %% 2 == 0 then
    local p = pick(4)
    body = string.format("match_type=doubles&team1_player1=%%d&team1_player2=%%d" ..
      "&team2_player1=%%d&team2_player2=%%d&team1_score=%%d&team2_score=%%d",
      p[1], p[2], p[3], p[4], math.random(0, 15), math.random(0, 15))
  else
    local p = pick(2)
    body = string.format("match_type=singles&team1_player1=%%d&team1_player2=" ..
      "&team2_player1=%%d&team2_player2=&team1_score=%%d&team2_score=%%d",
      p[1], p[2], math.random(0, 15), math.random(0, 15))
  end
  return wrk.format("POST", "/matches/new",
    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
"""


def wrk(url, script, connections, threads, duration):
    """Starts wrk; returns the process (its output is parsed by `figures`)."""
    return subprocess.Popen(["wrk", f"-t{threads}", f"-c{connections}", f"-d{duration}s",
                             "--latency", "--timeout", "10s", "-s", script, url],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def figures(proc):
    out, _ = proc.communicate(timeout=DURATION * 4 + 60)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.findall(r"(Non-2xx or 3xx responses: \d+|Socket errors: .*)", out)
    return rps, float(p99.group(1)) * scale, errors


def wait_http(url, proc, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit(f"{proc.args[0]} exited during start-up")
        try:
            urllib.request.urlopen(url, timeout=1).read()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"{url} did not answer in {timeout} s")


def stop(proc):
    if proc and proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(10)


def main():
    for tool in ("wrk",):
        if not shutil.which(tool):
            raise SystemExit(f"missing: {tool}")
    need = BIG + READERS + WRITERS + 512
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (need, max(hard, need)))

    lock = open("/tmp/rallyboard-port3000.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    tmp = tempfile.mkdtemp(prefix="rallyboard-relbench-")
    server = nginx = None
    try:
        db = os.path.join(tmp, "bench.db")
        server = subprocess.Popen([BINARY], cwd=tmp, env=dict(os.environ, DATABASE_PATH=db),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL, pass_fds=())
        wait_http(BASE + "/", server)
        for i in range(PLAYERS):
            data = f"name=Bench+{i}&email=".encode()
            urllib.request.urlopen(urllib.request.Request(
                BASE + "/players/new", data=data,
                headers={"Content-Type": "application/x-www-form-urlencoded"})).read()
        players = [p["id"] for p in json.load(urllib.request.urlopen(BASE + "/api/players"))]
        # Session 1, whose preview is among the pages read.
        first = (f"match_type=singles&team1_player1={players[0]}&team2_player1={players[1]}"
                 "&team1_score=11&team2_score=5").encode()
        urllib.request.urlopen(urllib.request.Request(
            BASE + "/matches/new", data=first,
            headers={"Content-Type": "application/x-www-form-urlencoded"})).read()
        ids = {"player": players[0], "session": 1, "p1": players[0], "p2": players[1],
               "p3": players[2], "p4": players[3]}
        paths = [t.format(**ids) for t, _, _ in PAGES]
        read_lua = os.path.join(tmp, "read.lua")
        with open(read_lua, "w") as f:
            f.write(READ_SCRIPT % ", ".join(json.dumps(p) for p in paths))
        write_lua = os.path.join(tmp, "write.lua")
        with open(write_lua, "w") as f:
            f.write(WRITE_SCRIPT % ", ".join(str(p) for p in players))

        def matches():
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=30) as conn:
                return conn.execute("SELECT COUNT(*) FROM matches").fetchone()[0]

        print(f"binary: {BINARY}")
        print(f"machine: {os.cpu_count()} cores; {DURATION} s per run; {len(paths)} pages "
              f"read in turn; {PLAYERS} players")
        idle = status_kib(server.pid, "VmRSS")

        # Warm-up, the reads alone, then the mixed load.
        figures(wrk(BASE, read_lua, READERS, 4, 2))
        alone_rps, alone_p99, alone_errors = figures(wrk(BASE, read_lua, READERS, 4, DURATION))
        print()
        print(f"reads alone: {READERS} connections")
        print(f"  reads      {alone_rps:10.0f} requests/s   p99 {alone_p99:8.2f} ms  "
              f"{' '.join(alone_errors) or 'no errors'}")
        before = matches()
        readers = wrk(BASE, read_lua, READERS, 4, DURATION)
        writers = wrk(BASE, write_lua, WRITERS, 2, DURATION)
        read_rps, read_p99, read_errors = figures(readers)
        write_rps, write_p99, write_errors = figures(writers)
        recorded = matches() - before
        print()
        print(f"mixed load: {READERS} reading connections, {WRITERS} recording")
        print(f"  reads      {read_rps:10.0f} requests/s   p99 {read_p99:8.2f} ms  "
              f"{' '.join(read_errors) or 'no errors'}")
        print(f"  recordings {write_rps:10.0f} requests/s   p99 {write_p99:8.2f} ms  "
              f"{' '.join(write_errors) or 'no errors'}")
        print(f"  stored     {recorded / DURATION:10.0f} recordings/s")
        print(f"  together   {read_rps + write_rps:10.0f} requests/s")

        # 2,000 connections reading while the writers go on.
        big = wrk(BASE, read_lua, BIG, 8, DURATION)
        writers = wrk(BASE, write_lua, WRITERS, 2, DURATION)
        big_rps, big_p99, big_errors = figures(big)
        _, _, write_errors = figures(writers)
        peak = status_kib(server.pid, "VmHWM")
        print()
        print(f"{BIG} reading connections, {WRITERS} recording")
        print(f"  reads      {big_rps:10.0f} requests/s   p99 {big_p99:8.2f} ms  "
              f"{' '.join(big_errors + write_errors) or 'no errors'}")
        print(f"  memory     idle {idle / 1024:.1f} MiB, peak (VmHWM) {peak / 1024:.1f} MiB")

        if shutil.which("nginx"):
            home = urllib.request.urlopen(BASE + "/").read()
            stop(server)
            server = None
            doc = os.path.join(tmp, "doc")
            os.makedirs(doc)
            with open(os.path.join(doc, "index.html"), "wb") as f:
                f.write(home)
            os.chmod(tmp, 0o755)
            os.chmod(doc, 0o755)
            conf = os.path.join(tmp, "nginx.conf")
            with open(conf, "w") as f:
                f.write(f"""daemon off; master_process on; worker_processes auto;
pid {tmp}/nginx.pid; error_log {tmp}/nginx-error.log warn;
events {{ worker_connections 8192; }}
http {{ access_log off; client_body_temp_path {tmp}/body; proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi; uwsgi_temp_path {tmp}/uwsgi; scgi_temp_path {tmp}/scgi;
  sendfile on; tcp_nodelay on; keepalive_requests 10000000; types {{}}
  server {{ listen 127.0.0.1:{NGINX_PORT}; location / {{ default_type "text/html";
    root {doc}; try_files /index.html =404; }} }} }}
""")
            nginx = subprocess.Popen(["nginx", "-p", tmp, "-c", conf, "-e",
                                      f"{tmp}/nginx-error.log"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            url = f"http://127.0.0.1:{NGINX_PORT}"
            wait_http(url + "/", nginx)
            figures(wrk(url, read_lua, READERS, 4, 2))
            ref_rps, ref_p99, _ = figures(wrk(url, read_lua, READERS, 4, DURATION))
            print()
            print(f"reference: nginx serving the home page's bytes to {READERS} connections")
            print(f"  {ref_rps:10.0f} requests/s   p99 {ref_p99:8.2f} ms")
            print(f"  reads alone / nginx: {alone_rps / ref_rps:.3f}; "
                  f"mixed-load reads / nginx: {read_rps / ref_rps:.3f}")
    finally:
        stop(nginx)
        stop(server)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
