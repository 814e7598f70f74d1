#!/bin/bash
# Measures `lvs-helper keepawake start`: time from SIGTERM to exit, the real length of a
# 1-second run, and how often an idle run wakes up. Runs against private buses (the tests'
# launcher, lvs-test-private-bus) with python3-dbusmock standing in for logind and the
# screen saver.
# Usage: keepawake-stop-latency.sh <build folder>
build=${1:?usage: $0 <build folder>}
helper="$build/session-helper/lvs-helper"
if [ -z "${LVS_ON_PRIVATE_BUSES:-}" ]; then
    cmake --build "$build" --target lvs-helper lvs-test-private-bus >/dev/null || exit 1
    LVS_ON_PRIVATE_BUSES=1 exec "$build/tests/support/lvs-test-private-bus" --system --session \
        /bin/bash "$0" "$@"
fi
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null
}
trap cleanup EXIT

/usr/bin/python3 -m dbusmock --template logind >/dev/null 2>&1 &
pids+=($!)
/usr/bin/python3 -m dbusmock --session org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver \
    org.freedesktop.ScreenSaver >/dev/null 2>&1 &
pids+=($!)
until gdbus call --session -d org.freedesktop.ScreenSaver -o /org/freedesktop/ScreenSaver \
    -m org.freedesktop.DBus.Mock.AddMethod '' Inhibit ss u 'ret = 42' >/dev/null 2>&1; do sleep 0.1; done
gdbus call --session -d org.freedesktop.ScreenSaver -o /org/freedesktop/ScreenSaver \
    -m org.freedesktop.DBus.Mock.AddMethod '' UnInhibit u '' '' >/dev/null
until gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1 \
    -m org.freedesktop.login1.Manager.ListInhibitors >/dev/null 2>&1; do sleep 0.1; done

for run in 1 2 3 4 5; do
    "$helper" keepawake start &
    helper_pid=$!
    sleep 0.5
    before=$(date +%s%N)
    kill -TERM "$helper_pid"
    wait "$helper_pid"
    status=$?
    after=$(date +%s%N)
    echo "SIGTERM to exit: $(((after - before) / 1000)) us, status $status"
done
for run in 1 2 3; do
    before=$(date +%s%N)
    "$helper" keepawake start 1
    status=$?
    after=$(date +%s%N)
    echo "keepawake start 1: $(((after - before) / 1000000)) ms, status $status"
done
"$helper" keepawake start &
helper_pid=$!
sleep 5
echo "idle for 5 s: $(awk '{print $14 + $15}' "/proc/$helper_pid/stat") CPU ticks," \
    "$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$helper_pid/status") voluntary context switches"
kill -TERM "$helper_pid"
wait "$helper_pid"
