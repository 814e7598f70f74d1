#!/usr/bin/env bash
# lvs-daemon's HTTP server against its goals, on 127.0.0.1, in one run:
#
#  1. GET /info/status under wrk with 2 connections, side by side with a minimal cpp-httplib
#     server answering the same body with TCP_NODELAY set (the reference). Rounds alternate the
#     order of the two, so that drift in the machine's load falls on both alike.
#     Goals: the daemon reaches at least 1.0 of the reference's requests per second, and its
#     99th percentile latency stays under 1 ms.
#  2. The same wrk run against the daemon while hold-connections.py keeps 64 slow, 64 silent
#     and 1,000 idle keep-alive connections open (from other 127.0.0.0/8 addresses, within the
#     daemon's per-peer cap). Goal: 99th percentile under 50 ms. (The reference server, one
#     thread per connection, answers nothing at all under this load.)
#  3. A fresh daemon holding 10,000 idle keep-alive connections. Goal: they cost at most 64 MB
#     of resident memory (the growth of VmRSS from before they were opened).
#
#   bench/daemon/run-wrk.sh <build-folder> [duration, default 10s] [rounds, default 3]
#
# Needs lvs-daemon and lvs-bench-minimal-http-server built in <build-folder>, wrk and python3.
# The daemon logs into a temporary folder; its request log is capped per peer and day, so
# after the first 1,000 requests of the run it writes no more request lines (as it would under
# any flood). On a machine busy with other work, milliseconds of scheduling delay swamp the
# percentiles of both servers; run it with a raised priority there (as root: nice -n -15
# run-wrk.sh ...). Exits 1 when a goal is missed.
set -euo pipefail

build=${1:?usage: run-wrk.sh <build-folder> [duration] [rounds]}
duration=${2:-10s}
rounds=${3:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
daemon_binary=$build/daemon/lvs-daemon
minimal_binary=$build/bench/daemon/lvs-bench-minimal-http-server
for program in "$daemon_binary" "$minimal_binary"; do
  [ -x "$program" ] || { echo "missing $program; build it first" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }
seconds=${duration%s}

source "$here/bench-lib.sh"

start_daemon() {
  local name=$1
  LVS_CONFIG_DIR="$work/$name-config" start_server "$name" \
    "$daemon_binary" --listen 127.0.0.1 --port 0 --tls-port 0 --logs-dir "$work/$name-logs" \
        --local-socket "$work/$name-local.sock"
}

start_daemon daemon
start_server minimal "$minimal_binary"
daemon_pid=${pids[0]}
minimal_pid=${pids[1]}
daemon_port=$(port_of daemon)
minimal_port=$(port_of minimal)

echo "1. wrk -t1 -c2 -d$duration --latency http://127.0.0.1:<port>/info/status, $rounds rounds"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    measure daemon "$daemon_port" "$daemon_pid"; measure minimal "$minimal_port" "$minimal_pid"
  else
    measure minimal "$minimal_port" "$minimal_pid"; measure daemon "$daemon_port" "$daemon_pid"
  fi
done

echo "2. the same against the daemon, holding 64 slow, 64 silent and 1000 idle connections"
hold load "$daemon_port" --idle 1000 --silent 64 --slow 64 --seconds $((seconds * rounds + 20))
for round in $(seq "$rounds"); do
  measure loaded "$daemon_port" "$daemon_pid"
done

echo "3. a fresh daemon holding 10000 idle keep-alive connections"
start_daemon idle
idle_pid=${pids[-1]}
idle_port=$(port_of idle)
exchange "$idle_port" >/dev/null
before=$(resident_kb "$idle_pid")
hold idle-connections "$idle_port" --idle 10000 --seconds 30
with=$(resident_kb "$idle_pid")
still=$(exchange "$idle_port")
echo "VmRSS ${before} kB before, ${with} kB with 10000 idle connections; a new request: $still"
echo "memory $before $with" >>"$work/results"

awk '
  $1 == "memory" { before = $2; with = $3; next }
  { rps[$1] += $2; n[$1]++; cpu[$1] += $6; if ($4 > p99[$1]) p99[$1] = $4 }
  END {
    daemon = rps["daemon"] / n["daemon"]; minimal = rps["minimal"] / n["minimal"]
    ratio = daemon / minimal
    growth = (with - before) / 1024
    printf "mean     daemon %.0f req/s, minimal %.0f req/s, ratio %.3f (goal >= 1.0)\n", daemon, minimal, ratio
    printf "worst    daemon p99 %.3f ms (goal < 1 ms), minimal p99 %.3f ms\n", p99["daemon"], p99["minimal"]
    printf "CPU      daemon %.1f us/request, minimal %.1f us/request\n", cpu["daemon"] / n["daemon"], cpu["minimal"] / n["minimal"]
    printf "loaded   daemon %.0f req/s, worst p99 %.3f ms (goal < 50 ms)\n", rps["loaded"] / n["loaded"], p99["loaded"]
    printf "memory   10000 idle connections: +%.1f MB resident, %.1f MB in all (goal <= 64 MB)\n", growth, with / 1024
    ok_ratio = ratio >= 1.0; ok_p99 = p99["daemon"] < 1; ok_loaded = p99["loaded"] < 50; ok_memory = growth <= 64
    print (ok_ratio && ok_p99 && ok_loaded && ok_memory) ? "goals met" : "goals missed:" \
      (ok_ratio ? "" : " throughput") (ok_p99 ? "" : " p99") (ok_loaded ? "" : " p99-under-load") (ok_memory ? "" : " memory")
    exit (ok_ratio && ok_p99 && ok_loaded && ok_memory) ? 0 : 1
  }' "$work/results"
