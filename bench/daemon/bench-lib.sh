# Shell functions shared by run-wrk.sh and library-choice/compare.sh: starting servers on
# 127.0.0.1 in the background, timing them with wrk, holding connections open with
# hold-connections.py, reading a process's CPU time and resident memory. Sourced with
# $duration set (wrk's -d) and $here the folder of hold-connections.py; results go to
# $work/results, one line per wrk run.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server in the background; it prints "... listening on <address>:<port>".
start_server() {
  local name=$1; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
}

# The port a started server printed (the plain one, for the daemon).
port_of() {
  local name=$1
  for _ in $(seq 200); do
    if grep -q 'listening on .*:[0-9]*$' "$work/$name.out" 2>/dev/null; then
      sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/$name.out" | head -1
      return
    fi
    sleep 0.05
  done
  echo "$name did not start" >&2
  cat "$work/$name.err" >&2
  exit 2
}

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

resident_kb() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status"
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

# Starts hold-connections.py against a port and waits for its "ready" line.
hold() {
  local name=$1; shift
  python3 "$here/hold-connections.py" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 600); do
    grep -q '^ready' "$work/$name.out" && { cat "$work/$name.out"; return; }
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "hold-connections.py did not get its connections open:" >&2
  cat "$work/$name.err" >&2
  exit 2
}


# One GET /info/status on a new connection; prints the status line.
exchange() {
  python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1",int(sys.argv[1]))); s.sendall(b"GET /info/status HTTP/1.1\r\nConnection: close\r\n\r\n"); print(s.recv(4096).split(b"\r\n")[0].decode())' "$1"
}
