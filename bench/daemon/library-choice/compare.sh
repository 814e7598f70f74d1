#!/usr/bin/env bash
# How the daemon's HTTP library was chosen: Boost.Beast on Asio against libmicrohttpd, each as
# a small prototype serving GET /info/status, side by side with the minimal cpp-httplib
# reference server (one thread per connection), on 127.0.0.1:
#
#  1. wrk -t1 -c2 throughput and latency, rounds alternating the order of the servers;
#  2. the same while 64 slow, 64 silent and 1,000 idle keep-alive connections are held open
#     (the reference answers nothing under that load and is left out);
#  3. resident memory with 10,000 idle keep-alive connections.
#
#   bench/daemon/library-choice/compare.sh <build-folder> [duration, default 10s] [rounds, default 3]
#
# Builds the two prototypes with the system's compilers into a temporary folder (needs
# libboost1.81-dev and libmicrohttpd-dev), the reference from <build-folder>.
set -euo pipefail

build=${1:?usage: compare.sh <build-folder> [duration] [rounds]}
duration=${2:-10s}
rounds=${3:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minimal_binary=$build/bench/daemon/lvs-bench-minimal-http-server
[ -x "$minimal_binary" ] || { echo "missing $minimal_binary; build it first" >&2; exit 2; }
seconds=${duration%s}

source "$here/bench-lib.sh"

c++ -std=c++20 -O2 -o "$work/beast" "$here/library-choice/BeastPrototype.cpp" -pthread
cc -O2 -o "$work/mhd" "$here/library-choice/MhdPrototype.c" -lmicrohttpd

start_server beast "$work/beast"
start_server mhd "$work/mhd"
start_server minimal "$minimal_binary"
declare -A pid=() port=()
index=0
for name in beast mhd minimal; do
  pid[$name]=${pids[$index]}
  port[$name]=$(port_of "$name")
  index=$((index + 1))
done

echo "1. wrk -t1 -c2 -d$duration --latency http://127.0.0.1:<port>/info/status, $rounds rounds"
for round in $(seq "$rounds"); do
  order=(beast mhd minimal)
  [ $((round % 2)) -eq 0 ] && order=(minimal mhd beast)
  for name in "${order[@]}"; do measure "$name" "${port[$name]}" "${pid[$name]}"; done
done

echo "2. the same, holding 64 slow, 64 silent and 1000 idle connections"
for name in beast mhd; do
  hold "load-$name" "${port[$name]}" --idle 1000 --silent 64 --slow 64 --seconds $((seconds * rounds + 20))
  for round in $(seq "$rounds"); do measure "$name-loaded" "${port[$name]}" "${pid[$name]}"; done
  kill "${pids[-1]}"
done

echo "3. 10000 idle keep-alive connections"
for name in beast mhd; do
  before=$(resident_kb "${pid[$name]}")
  hold "idle-$name" "${port[$name]}" --idle 10000 --seconds 10
  with=$(resident_kb "${pid[$name]}")
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null || true
  echo "$name: VmRSS $before kB before, $with kB with 10000 idle connections (+$(((with - before) / 1024)) MB)"
done

awk '{ rps[$1] += $2; n[$1]++; if ($4 > p99[$1]) p99[$1] = $4 }
  END { for (name in rps) printf "mean %-14s %8.0f req/s, worst p99 %7.3f ms\n", name, rps[name] / n[name], p99[name] }' \
  "$work/results" | sort
