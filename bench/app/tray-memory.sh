#!/usr/bin/env bash
# lumivane-server beside a bare Qt 6 tray application (BareTrayApplication.cpp), both built
# from <build-folder> and run in one go on a private session bus with a mocked tray host, on a
# virtual X server (tests/app/ui/with-tray-host.sh): resident memory after 30 s in the tray,
# idle wakeups with no window, and resident memory over 100 openings and closings of the
# settings window (tray_memory.py says how each is measured).
#
#   bench/app/tray-memory.sh <build-folder>
#
# Goals: at most 1.3 times the bare application's resident memory; no growth over the cycles;
# no wakeups while the window is closed. Exits 1 when a goal is missed. Takes about 2 minutes.
set -euo pipefail

build=${1:?usage: tray-memory.sh <build-folder>}
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cmake --build "$build" --target lumivane-server lvs-bench-bare-tray-application lvs-test-private-bus >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A user of its own: no settings file (the tray item shows), no other copy to talk to.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/runtime"
export LANG=C LC_ALL=C LANGUAGE= QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP=
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Debian's python3: the one that has python3-dbus.
sh "$root/tests/app/ui/with-tray-host.sh" "$build/tests/support/lvs-test-private-bus" /usr/bin/python3 "$here/tray_memory.py" \
    "$build/app/ui/lumivane-server" "$build/bench/app/lvs-bench-bare-tray-application"
