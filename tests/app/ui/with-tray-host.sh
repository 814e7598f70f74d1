#!/bin/sh
# Runs a command on a private session bus (the tests' launcher, lvs-test-private-bus) where a
# mocked tray host (python3-dbusmock with the StatusNotifierWatcher template beside this
# script) is registered, on a virtual X server.
# Usage: with-tray-host.sh <path of lvs-test-private-bus> <command> [<argument>...]
# Debian's python3 is used on purpose: it is the one that has dbusmock.
set -eu
launcher=${1:?usage: with-tray-host.sh <path of lvs-test-private-bus> <command> [<argument>...]}
shift
here="$(cd "$(dirname "$0")" && pwd)"
exec "$launcher" --session /bin/sh -c '
    /usr/bin/python3 -m dbusmock --template "$0/status_notifier_watcher.py" >/dev/null 2>&1 &
    mock=$!
    trap "kill $mock 2>/dev/null" EXIT
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "the mocked tray host did not appear on the bus" >&2
            exit 1
        fi
        sleep 0.1
    done
    xvfb-run -a -s "-screen 0 1024x768x24" "$@"
' "$here" "$@"
