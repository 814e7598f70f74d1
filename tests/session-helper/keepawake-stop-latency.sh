#!/bin/bash
# Measures `lvs-helper keepawake start`: time from SIGTERM to exit, the real length of a
# 1-second run, and how often an idle run wakes up. Runs against private buses with
# python3-dbusmock standing in for logind and the screen saver.
# Usage: keepawake-stop-latency.sh <path of lvs-helper>
helper=${1:?usage: $0 <path of lvs-helper>}
work=$(mktemp -d)
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_bus() {
    cat > "$work/$1.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
    dbus-daemon --config-file="$work/$1.conf" --fork --print-address=1 --print-pid=1 2>/dev/null
}
{ read -r system_address; read -r system_pid; } < <(start_bus system)
{ read -r session_address; read -r session_pid; } < <(start_bus session)
pids+=("$system_pid" "$session_pid")
export DBUS_SYSTEM_BUS_ADDRESS=$system_address DBUS_SESSION_BUS_ADDRESS=$session_address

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
