#!/usr/bin/env bash
# lvs-daemon's memory while stalled TLS handshakes press on it, on 127.0.0.1: 64 addresses
# each open their full share of connections (the per-peer cap, 64) to the TLS port, send the
# start of a ClientHello and stall there, reopening whatever the daemon closes, for the whole
# run. The daemon keeps at most 8 handshakes of a peer and 512 in all; the goal is that its
# resident memory stays within the network part's MemoryMax= (256 MiB) with room to spare, and
# that a client on another address still gets its answer over TLS meanwhile.
#
#   bench/daemon/handshake-memory.sh <build-folder> [seconds, default 20]
#
# Prints the daemon's resident memory before, its peak while held, and the number of
# connections the attacker had to reopen. Exits 1 when a goal is missed.
set -euo pipefail

build=${1:?usage: handshake-memory.sh <build-folder> [seconds]}
seconds=${2:-20}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
daemon_binary=$build/daemon/lvs-daemon
[ -x "$daemon_binary" ] || { echo "missing $daemon_binary; build it first" >&2; exit 2; }
memory_max_mb=256
duration=${seconds}s

source "$here/bench-lib.sh"

LVS_CONFIG_DIR="$work/config" start_server daemon \
  "$daemon_binary" --listen 127.0.0.1 --port 0 --tls-port 0 --logs-dir "$work/logs" \
      --local-socket "$work/local.sock"
daemon_pid=${pids[0]}
port=$(port_of daemon)
tls_port=$(sed -n 's/.*listening for TLS on .*:\([0-9]*\)$/\1/p' "$work/daemon.out" | head -1)
[ -n "$tls_port" ] || { echo "the daemon has no TLS port" >&2; cat "$work/daemon.err" >&2; exit 2; }

before=$(resident_kb "$daemon_pid")
hold attackers "$port" --tls-port "$tls_port" --handshaking $((64 * 64)) --per-address 64 --seconds "$seconds"
peak=$before
answered=0
for _ in $(seq "$seconds"); do
  now=$(resident_kb "$daemon_pid")
  [ "$now" -gt "$peak" ] && peak=$now
  if curl --silent --insecure --max-time 5 "https://127.0.0.1:$tls_port/info/status" >/dev/null; then
    answered=$((answered + 1))
  fi
  sleep 1
done
wait "${pids[1]}" 2>/dev/null || true
reopened=$(sed -n 's/^done reopened=//p' "$work/attackers.out")

awk -v b="$before" -v p="$peak" -v max="$memory_max_mb" -v a="$answered" -v n="$seconds" \
    -v r="${reopened:-?}" 'BEGIN {
  printf "resident before %.1f MB, peak while 64 addresses held 4096 stalled handshakes %.1f MB (goal < %d MB)\n", b / 1024, p / 1024, max
  printf "handshakes the daemon closed and the attackers reopened: %s\n", r
  printf "a client elsewhere answered over TLS %d of %d times while held (goal: every time)\n", a, n
  exit (p / 1024 < max && a == n) ? 0 : 1 }'
