#!/usr/bin/env bash
# GET /info/status under wrk on 127.0.0.1 with 2 connections: lvs-daemon (request log on,
# into a temporary folder) side by side with a minimal cpp-httplib server answering the same
# body with TCP_NODELAY set. Rounds alternate the order of the two, so that drift in the
# machine's load falls on both alike.
#
#   bench/daemon/run-wrk.sh <build-folder> [duration, default 10s] [rounds, default 3]
#
# Needs lvs-daemon and lvs-bench-minimal-http-server built in <build-folder>, and wrk. On a
# machine busy with other work, milliseconds of scheduling delay swamp the percentiles of
# both servers; run it with a raised priority there (as root: nice -n -15 run-wrk.sh ...).
# Goals: the daemon reaches at least 0.9 of the minimal server's requests per second, and
# its 99th percentile latency stays under 2 ms. Exits 1 when a goal is missed.
set -euo pipefail

build=${1:?usage: run-wrk.sh <build-folder> [duration] [rounds]}
duration=${2:-10s}
rounds=${3:-3}
daemon_binary=$build/daemon/lvs-daemon
minimal_binary=$build/bench/daemon/lvs-bench-minimal-http-server
for program in "$daemon_binary" "$minimal_binary"; do
  [ -x "$program" ] || { echo "missing $program; build it first" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server in the background; its first output line ends in :<port>.
start_server() {
  local name=$1; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
}

# The port a started server printed.
port_of() {
  local name=$1
  for _ in $(seq 200); do
    if grep -q ':[0-9]*$' "$work/$name.out" 2>/dev/null; then
      sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/$name.out" | head -1
      return
    fi
    sleep 0.05
  done
  echo "$name did not start" >&2
  cat "$work/$name.err" >&2
  exit 2
}

LVS_CONFIG_DIR="$work/config" start_server daemon \
  "$daemon_binary" --listen 127.0.0.1 --port 0 --logs-dir "$work/logs"
start_server minimal "$minimal_binary"
daemon_pid=${pids[0]}
minimal_pid=${pids[1]}
daemon_port=$(port_of daemon)
minimal_port=$(port_of minimal)

# wrk's latency in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000
    printf "%.3f", n }'
}

# CPU time a process has used, in clock ticks (user + system).
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$1/stat"
}

# Runs wrk once; appends "<name> <requests/s> <p50 ms> <p99 ms> <requests> <CPU us/request>"
# to results. The server's CPU time per request shows its own cost even when other work on
# the machine drags the throughput of both down.
measure() {
  local name=$1 port=$2 pid=$3 out="$work/wrk-$1.txt"
  local ticks_before ticks_after
  ticks_before=$(cpu_ticks "$pid")
  wrk -t1 -c2 -d"$duration" --latency "http://127.0.0.1:$port/info/status" >"$out"
  ticks_after=$(cpu_ticks "$pid")
  local rps p50 p99 requests cpu
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' "$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$out")")
  requests=$(awk '/requests in/ {print $1}' "$out")
  cpu=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%.1f", t / hz * 1e6 / n }')
  if grep -q 'Non-2xx\|Socket errors' "$out"; then
    echo "wrk reported errors against $name:" >&2
    cat "$out" >&2
  fi
  printf '%-8s %10s req/s   p50 %7s ms   p99 %7s ms   CPU %6s us/request\n' \
    "$name" "$rps" "$p50" "$p99" "$cpu"
  echo "$name $rps $p50 $p99 $requests $cpu" >>"$work/results"
}

echo "wrk -t1 -c2 -d$duration --latency http://127.0.0.1:<port>/info/status, $rounds rounds"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    measure daemon "$daemon_port" "$daemon_pid"; measure minimal "$minimal_port" "$minimal_pid"
  else
    measure minimal "$minimal_port" "$minimal_pid"; measure daemon "$daemon_port" "$daemon_pid"
  fi
done

# Every request the daemon answered has its line in the log (wrk's count leaves out the
# requests still in flight when it stops, so the log may hold a few more).
sleep 0.5
logged=$(cat "$work"/logs/worker-*.log | grep -c '"GET /info/status" 200' || true)

awk -v logged="$logged" '
  { rps[$1] += $2; n[$1]++; cpu[$1] += $6; if ($4 > p99[$1]) p99[$1] = $4; if ($1 == "daemon") requests += $5 }
  END {
    daemon = rps["daemon"] / n["daemon"]; minimal = rps["minimal"] / n["minimal"]
    ratio = daemon / minimal
    printf "mean     daemon %.0f req/s, minimal %.0f req/s, ratio %.3f (goal >= 0.9)\n", daemon, minimal, ratio
    printf "worst    daemon p99 %.3f ms (goal < 2 ms), minimal p99 %.3f ms\n", p99["daemon"], p99["minimal"]
    printf "CPU      daemon %.1f us/request, minimal %.1f us/request\n", cpu["daemon"] / n["daemon"], cpu["minimal"] / n["minimal"]
    printf "log      %d request lines for %d requests wrk counted\n", logged, requests
    ok = ratio >= 0.9 && p99["daemon"] < 2 && logged >= requests
    print ok ? "goals met" : "goals missed"
    exit ok ? 0 : 1
  }' "$work/results"
