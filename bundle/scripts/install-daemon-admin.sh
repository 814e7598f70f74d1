#!/bin/bash
# Installs and starts the remote-control daemon from the application bundle given as the one
# argument, as root. Does what the privileged helper's install does, step for step: checks the
# bundle's server items, unloads a loaded job, replaces the installation folder, creates the
# log and data folders, places the daemon's unit and loads it.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: install-daemon-admin.sh <absolute path of Lumivane Server.app>" >&2
    exit 2
fi
bundle="$1"
if [[ "$bundle" != /* ]]; then
    echo "The application bundle path must be absolute: $bundle" >&2
    exit 2
fi
if [[ ! -d "$bundle" ]]; then
    echo "No application bundle at $bundle" >&2
    exit 2
fi

source "$(dirname -- "${BASH_SOURCE[0]}")/daemon-admin-layout.sh"

server_binaries="$bundle/Contents/Resources/ServerBinaries"
# Placed by copy into the installation folder, in this order.
installed_items=(lvs-daemon lvs-helper lib)

# Everything is checked before anything changes.
for item in "${installed_items[@]}" "$lvs_daemon_unit"; do
    if [[ ! -e "$server_binaries/$item" ]]; then
        echo "Missing bundled resource: $item" >&2
        exit 1
    fi
done

mkdir -p -- "$lvs_install_directory"
# The old job goes before any of its files does.
lvs_unload_daemon_if_loaded
rm -rf -- "$lvs_install_directory"
mkdir -p -- "$lvs_install_directory"

for item in "${installed_items[@]}"; do
    destination="$lvs_install_directory/$item"
    # Links inside the bundle are copied as links, never followed.
    cp -R -P --preserve=mode -- "$server_binaries/$item" "$destination"
    # chmod would follow a link to wherever it points; the helper refuses such an item too.
    if [[ -L "$destination" ]]; then
        echo "Refusing to install a symbolic link: $item" >&2
        exit 1
    fi
    chmod 0755 -- "$destination"
done

mkdir -p -- "$lvs_logs_directory" "$lvs_data_directory"

rm -rf -- "$lvs_installed_unit"
cp --preserve=mode -- "$server_binaries/$lvs_daemon_unit" "$lvs_installed_unit"

# Loaded only once every file is in place. Installed only once the daemon runs: it reports
# readiness, so enable returns when it is ready or has failed, and one that ends right after
# still fails here, in its own words from the journal.
"$lvs_systemctl" daemon-reload
started_at="$(date +%s)"
if ! "$lvs_systemctl" enable --now "$lvs_daemon_unit" || ! lvs_wait_until_running; then
    reason="$(journalctl --no-pager --output=cat --lines=3 --since="@$started_at" \
        "_SYSTEMD_UNIT=$lvs_daemon_unit" 2>/dev/null | tr '\n' ' ' || true)"
    echo "The service did not start: ${reason:-it did not become active.}" >&2
    exit 1
fi
