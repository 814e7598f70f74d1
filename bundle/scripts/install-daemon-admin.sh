#!/bin/bash
# Installs and starts the remote-control daemon from the application bundle given as the one
# argument, as root. Does what the privileged helper's install does, step for step: checks the
# bundle's server items, copies them and the daemon's service definition beside the installed
# ones and judges the copy, creates or repairs the log and data folders, unloads a loaded job,
# puts the copy in place of the old installation and loads it. Until then nothing installed
# changes: a failure leaves the old installation as it was.
#
# Where the distribution package ships the daemon's units, they run the package's binaries: the
# script then copies nothing, removes what an earlier install copied, and enables them.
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

# The package's own units run its own binaries: nothing is copied, and what an earlier install
# copied goes once its job has stopped.
if lvs_daemon_is_packaged; then
    lvs_make_folder "$lvs_logs_directory"
    lvs_make_folder "$lvs_data_directory"
    lvs_unload_daemon_if_loaded
    lvs_remove_copied_installation
    if $keep_choice; then
        lvs_restore_daemon_choice "$choice"
    elif ! lvs_load_daemon; then
        # Nothing stays enabled of a daemon that did not start: it shows as not installed.
        lvs_unload_daemon_if_loaded || true
        exit 1
    fi
    exit 0
fi

server_binaries="$bundle/Contents/Resources/ServerBinaries"
# Placed by copy into the installation folder: every item but the daemon's definitions.
installed_items=()
for item in "${lvs_server_items[@]}"; do
    [[ " ${lvs_daemon_units[*]} " == *" $item "* ]] || installed_items+=("$item")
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
for unit in "${lvs_daemon_units[@]}"; do
    if [[ -L "$server_binaries/$unit" || ! -f "$server_binaries/$unit" ]]; then
        echo "Refusing to install \"$unit\": it is not a regular file" >&2
        exit 1
    fi
done

# The new installation is put together and judged beside the old one, which stays as it is
# until the new one takes its place: a copy that fails, or a bundle its owner changed while it
# was copied, leaves nothing of the user's behind.
install_parent="$(dirname -- "$lvs_install_directory")"
lvs_make_folder "$install_parent"
staging="$(mktemp -d -- "$install_parent/.${lvs_install_directory##*/}.new-XXXXXX")"
staged_units=()
for unit in "${lvs_daemon_units[@]}"; do
    staged_units+=("$lvs_units_directory/.$unit.new-${staging##*-}")
done
replaced="$staging.old"
# What took its place so far, undone last first when the next step fails.
placed=()
trap 'rm -rf -- "$staging" "${staged_units[@]}" "$replaced"' EXIT

for item in "${installed_items[@]}"; do
    lvs_make_folder "$(dirname -- "$staging/$item")"
    lvs_copy_item "$server_binaries" "$item" "$staging/$item"
done
lvs_make_folder "$staging"
for index in "${!lvs_daemon_units[@]}"; do
    unit="${lvs_daemon_units[index]}"
    staged_unit="${staged_units[index]}"
    # -P: a link put in the unit's place since the check is copied as a link, and refused.
    cp -P -- "$server_binaries/$unit" "$staged_unit"
    if [[ -L "$staged_unit" || ! -f "$staged_unit" ]]; then
        echo "Refusing to install \"$unit\": it is not a regular file" >&2
        exit 1
    fi
    chown "$lvs_owner_uid:$lvs_owner_gid" -- "$staged_unit"
    chmod 0644 -- "$staged_unit"
done
# The bundle's owner could have changed it during the copy: what counts is the staged copy,
# which only root can change, its owners, modes and links.
for item in "${installed_items[@]}"; do
    lvs_check_installed_item "$staging" "$item"
done

lvs_make_folder "$lvs_logs_directory"
lvs_make_folder "$lvs_data_directory"

# The old job goes before its files do.
lvs_unload_daemon_if_loaded
# Each old definition is kept beside its new one until all are in place: all or none.
put_units_in_place() {
    local index unit
    for index in "${!lvs_daemon_units[@]}"; do
        unit="$lvs_units_directory/${lvs_daemon_units[index]}"
        if [[ -e "$unit" || -L "$unit" ]]; then
            ln -f -P -- "$unit" "${staged_units[index]}.old" || return 1
        fi
        mv -f -- "${staged_units[index]}" "$unit" || return 1
        placed+=("$index")
    done
}
restore_units() {
    local index unit
    for index in "${placed[@]}"; do
        unit="$lvs_units_directory/${lvs_daemon_units[index]}"
        if [[ -e "${staged_units[index]}.old" || -L "${staged_units[index]}.old" ]]; then
            mv -f -- "${staged_units[index]}.old" "$unit"
        else
            rm -f -- "$unit"
        fi
    done
}
trap 'rm -rf -- "$staging" "${staged_units[@]}" "${staged_units[@]/%/.old}" "$replaced"' EXIT
if [[ -e "$lvs_install_directory" || -L "$lvs_install_directory" ]]; then
    mv -- "$lvs_install_directory" "$replaced"
fi
if ! mv -- "$staging" "$lvs_install_directory" || ! put_units_in_place; then
    # All or none: the old installation goes back.
    restore_units
    if [[ -e "$replaced" ]]; then
        rm -rf -- "$lvs_install_directory"
        mv -- "$replaced" "$lvs_install_directory"
    fi
    exit 1
fi

# Loaded only once every file is in place.
if $keep_choice; then
    lvs_restore_daemon_choice "$choice"
else
    lvs_load_daemon
fi
