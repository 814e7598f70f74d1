#!/bin/bash
# Stops and removes the remote-control daemon, as root. Does what the privileged helper's
# uninstall does: unloads a loaded job and its sockets, removes their units and the installation
# folder. The log and data folders, with api-auth.json, stay, and so do the units the package
# ships, disabled.
set -euo pipefail
umask 022

if [[ $# -ne 0 ]]; then
    echo "usage: uninstall-daemon-admin.sh" >&2
    exit 2
fi

source "$(dirname -- "${BASH_SOURCE[0]}")/daemon-admin-layout.sh"

lvs_unload_daemon_if_loaded
lvs_remove_copied_installation
