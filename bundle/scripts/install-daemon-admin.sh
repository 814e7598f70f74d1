#!/bin/bash
# Installs and starts the remote-control daemon from the application bundle given as the one
# argument, as root. Does what the privileged helper's install does, step for step: checks the
# bundle's server items, unloads a loaded job, replaces the installation folder, creates or
# repairs the log and data folders, places the daemon's service definition and loads it.
#
# With --keep-choice (the package's upgrade) the administrator's choice stays: a masked job is
# left entirely as it is, and the new files are enabled and started only as far as the old job
# was.
set -euo pipefail
umask 022

keep_choice=false
if [[ "${1:-}" == --keep-choice ]]; then
    keep_choice=true
    shift
fi
if [[ $# -ne 1 ]]; then
    echo "usage: install-daemon-admin.sh [--keep-choice] <absolute path of Lumivane Server.app>" >&2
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

if $keep_choice; then
    choice="$(lvs_daemon_choice)"
    if [[ "$choice" == masked ]]; then
        echo "The daemon's service is masked; left as it is."
        exit 0
    fi
fi

server_binaries="$bundle/Contents/Resources/ServerBinaries"
# Placed by copy into the installation folder: every item but the daemon's definition.
installed_items=()
for item in "${lvs_server_items[@]}"; do
    [[ "$item" == "$lvs_daemon_unit" ]] || installed_items+=("$item")
done

# Everything is checked before anything changes.
for item in "${lvs_server_items[@]}"; do
    if [[ ! -e "$server_binaries/$item" ]]; then
        echo "Missing bundled resource: ${item##*/}" >&2
        exit 1
    fi
done
for item in "${installed_items[@]}"; do
    lvs_check_item "$server_binaries" "$item"
done
if [[ -L "$server_binaries/$lvs_daemon_unit" || ! -f "$server_binaries/$lvs_daemon_unit" ]]; then
    echo "Refusing to install \"$lvs_daemon_unit\": it is not a regular file" >&2
    exit 1
fi

lvs_make_folder "$lvs_install_directory"
# The old job goes before any of its files does.
lvs_unload_daemon_if_loaded
rm -rf -- "$lvs_install_directory"
lvs_make_folder "$lvs_install_directory"

for item in "${installed_items[@]}"; do
    lvs_make_folder "$(dirname -- "$lvs_install_directory/$item")"
    lvs_copy_item "$server_binaries" "$item" "$lvs_install_directory/$item"
done
# The bundle's owner could have changed it during the copy: the links are judged again where
# they now lie, and an installation with a link that leads out goes.
for item in "${installed_items[@]}"; do
    if ! lvs_check_item "$lvs_install_directory" "$item"; then
        rm -rf -- "$lvs_install_directory"
        exit 1
    fi
done

lvs_make_folder "$lvs_logs_directory"
lvs_make_folder "$lvs_data_directory"

rm -rf -- "$lvs_installed_unit"
# -P: a link put in the unit's place since the check is copied as a link, and refused.
cp -P -- "$server_binaries/$lvs_daemon_unit" "$lvs_installed_unit"
if [[ -L "$lvs_installed_unit" || ! -f "$lvs_installed_unit" ]]; then
    rm -f -- "$lvs_installed_unit"
    echo "Refusing to install \"$lvs_daemon_unit\": it is not a regular file" >&2
    exit 1
fi
chown "$lvs_owner_uid:$lvs_owner_gid" -- "$lvs_installed_unit"
chmod 0644 -- "$lvs_installed_unit"

# Loaded only once every file is in place.
if $keep_choice; then
    lvs_restore_daemon_choice "$choice"
else
    lvs_load_daemon
fi
