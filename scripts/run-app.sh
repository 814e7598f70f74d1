#!/usr/bin/env bash
# Builds and starts the Lumivane Server tray application from this checkout.
# Installs the Debian packages it needs first (scripts/install-deps.sh), then configures and
# builds the application bundle (the application with the daemon, the helpers and the scripts
# it installs them with) and starts the bundle's application. Without a display it starts it
# on a virtual X server (xvfb-run) instead, and says so.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LVS_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target lvs-bundle

# The bundle's copy, so that "Install..." finds the daemon and scripts beside it.
app="$build/Lumivane Server.app/Contents/MacOS/lumivane-server"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): starting Lumivane Server on a virtual X server (xvfb-run)." >&2
  echo "With no tray there, its settings window opens at launch; Quit (Ctrl+Q) in it ends it." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$@"
fi
exec "$app" "$@"
