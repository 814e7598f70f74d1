#!/bin/bash
# Stops and removes the remote-control daemon, as root. Does what the privileged helper's
# uninstall does: unloads a loaded job, removes its unit and the installation folder. The log
# and data folders, with api-auth.json, stay.
set -euo pipefail
umask 022

if [[ $# -ne 0 ]]; then
    echo "usage: uninstall-daemon-admin.sh" >&2
    exit 2
fi

source "$(dirname -- "${BASH_SOURCE[0]}")/daemon-admin-layout.sh"

lvs_unload_daemon_if_loaded
rm -rf -- "$lvs_installed_unit"
rm -rf -- "$lvs_install_directory"
