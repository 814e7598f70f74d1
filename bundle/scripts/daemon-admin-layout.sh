# shellcheck shell=bash disable=SC2034  # the variables are read by the scripts that source this file
# Sourced by install-daemon-admin.sh and uninstall-daemon-admin.sh: the daemon's places on this
# system and the service-control and file steps both scripts share. They are the privileged
# helper's own (its HelperLocations for each layout, its FolderTree rules), so that either
# way to root leaves the machine in the same state.
#
# The steps are the service manager's: systemd's on Linux, launchd's on macOS, chosen by the
# system the script runs on.
#
# For tests, a few variables move everything: LVS_INSTALL_ROOT is put before every system
# location, LVS_SYSTEMCTL and LVS_LAUNCHCTL replace the service managers' tools, and
# LVS_PLATFORM ("Linux" or "macOS") names the platform whose steps run. pkexec and osascript's
# administrator shell empty the environment, so a normal run always gets the real places.

# Nothing made here is writable by anyone but root, whatever umask the caller had.
umask 022

lvs_root="${LVS_INSTALL_ROOT:-}"
lvs_systemctl="${LVS_SYSTEMCTL:-/usr/bin/systemctl}"
lvs_launchctl="${LVS_LAUNCHCTL:-/bin/launchctl}"
for lvs_value in "$lvs_root" "$lvs_systemctl" "$lvs_launchctl"; do
    if [[ -n "$lvs_value" && "$lvs_value" != /* ]]; then
        echo "Not an absolute path: $lvs_value" >&2
        exit 1
    fi
done
lvs_root="${lvs_root%/}"

lvs_platform="${LVS_PLATFORM:-}"
if [[ -z "$lvs_platform" ]]; then
    [[ "$(uname -s)" == Darwin ]] && lvs_platform=macOS || lvs_platform=Linux
fi

readonly lvs_install_directory="$lvs_root/usr/local/libexec/lumivane-server"
case "$lvs_platform" in
macOS)
    readonly lvs_daemon_label="kestrin.lumivane-server"
    readonly lvs_daemon_unit="kestrin.lumivane-server.plist"
    readonly lvs_units_directory="$lvs_root/Library/LaunchDaemons"
    readonly lvs_packaged_units_directory=""
    readonly lvs_logs_directory="$lvs_root/Library/Logs/Lumivane Server"
    readonly lvs_data_directory="$lvs_root/Library/Application Support/Lumivane Server"
    readonly lvs_socket_units=()
    readonly lvs_companion_units=()
    # ServerBinaries' items, in the order they are checked; all but the daemon's definitions
    # are placed by copy into the installation folder.
    readonly lvs_server_items=(lvs-daemon lvs-helper Frameworks/LumivaneShared.framework "$lvs_daemon_unit"
        MediaRemoteAdapter)
    ;;
Linux)
    readonly lvs_daemon_unit="kestrin.lumivane-server.service"
    readonly lvs_units_directory="$lvs_root/etc/systemd/system"
    # Where the distribution package ships the daemon's units, running its own binaries.
    readonly lvs_packaged_units_directory="$lvs_root/lib/systemd/system"
    readonly lvs_logs_directory="$lvs_root/var/log/lumivane-server"
    readonly lvs_data_directory="$lvs_root/etc/lumivane-server"
    # They hold the daemon's ports while it is stopped or restarts, so no one else takes them.
    # The socket of the daemon's privileged part is enabled with them; its service, the
    # companion, is only placed: that socket starts it.
    readonly lvs_socket_units=(kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket
        kestrin.lumivane-server-actions.socket)
    readonly lvs_companion_units=(kestrin.lumivane-server-actions.service)
    readonly lvs_server_items=(lvs-daemon lvs-helper lvs-daemon-actions lib "$lvs_daemon_unit" "${lvs_socket_units[@]}"
        "${lvs_companion_units[@]}")
    ;;
*)
    echo "Unknown platform: $lvs_platform" >&2
    exit 1
    ;;
esac
readonly lvs_installed_unit="$lvs_units_directory/$lvs_daemon_unit"
# Every definition placed beside the other services': the daemon's, its sockets', their companions'.
readonly lvs_daemon_units=("$lvs_daemon_unit" "${lvs_socket_units[@]}" "${lvs_companion_units[@]}")
# Who everything installed belongs to: the installing user and group (root's: root:root on
# Linux, root:wheel on macOS).
lvs_owner_uid="$(id -u)"
lvs_owner_gid="$(id -g)"
readonly lvs_owner_uid lvs_owner_gid

# True when the distribution package ships the daemon's unit (a regular file, not a link): its
# units run the package's own binaries, which only root can change, so an install enables them
# and copies nothing of a bundle.
lvs_daemon_is_packaged() {
    local unit="$lvs_packaged_units_directory/$lvs_daemon_unit"
    [[ -n "$lvs_packaged_units_directory" && -f "$unit" && ! -L "$unit" ]]
}

# Removes what an install copied: the daemon's definitions beside the other services' (or a
# mask in their place) and the installation folder.
lvs_remove_copied_installation() {
    local unit
    for unit in "${lvs_daemon_units[@]}"; do
        rm -rf -- "${lvs_units_directory:?}/$unit"
    done
    rm -rf -- "$lvs_install_directory"
}

# Stops and unloads the daemon's job when the service manager knows it. A probe that cannot
# run or says nothing counts as not installed, as the helper's does.
lvs_unload_daemon_if_loaded() {
    if [[ "$lvs_platform" == macOS ]]; then
        if "$lvs_launchctl" print "system/$lvs_daemon_label" >/dev/null 2>&1; then
            "$lvs_launchctl" bootout "system/$lvs_daemon_label"
        fi
        return
    fi
    local state load_state="" loaded_sockets=()
    if state="$("$lvs_systemctl" show -p LoadState,ActiveState,SubState,UnitFileState "$lvs_daemon_unit" 2>/dev/null)"; then
        load_state="$(printf '%s\n' "$state" | sed -n 's/^LoadState=//p' | head -n 1)"
    fi
    if [[ -n "$load_state" && "$load_state" != "not-found" ]]; then
        mapfile -t loaded_sockets < <(lvs_loaded_socket_units)
        "$lvs_systemctl" disable --now "$lvs_daemon_unit" "${loaded_sockets[@]}"
        # A socket that could not listen stays "failed", and keeps itself and the service loaded
        # after their files are gone, until its failure is forgotten.
        "$lvs_systemctl" reset-failed "$lvs_daemon_unit" "${loaded_sockets[@]}" >/dev/null 2>&1 || true
    fi
}

# The daemon's socket units systemd has loaded, one a line: only those can be disabled (an
# installation from before they existed has none).
lvs_loaded_socket_units() {
    local unit
    for unit in "${lvs_socket_units[@]}"; do
        if [[ "$("$lvs_systemctl" show -p LoadState "$unit" 2>/dev/null)" == LoadState=loaded ]]; then
            printf '%s\n' "$unit"
        fi
    done
}

# Loads and starts the daemon's job from its installed definition. Under systemd the job is
# loaded only once the daemon runs: it reports readiness, so enable returns when it is ready or
# has failed, and one that ends right after still fails here, in its own words from the journal.
lvs_load_daemon() {
    lvs_start_daemon enable --now
}

# Runs `systemctl <verb...>` on the socket units, then on the daemon's unit, after a
# daemon-reload, and waits until the daemon runs; on macOS bootstraps the job.
lvs_start_daemon() {
    if [[ "$lvs_platform" == macOS ]]; then
        "$lvs_launchctl" bootstrap system "$lvs_installed_unit"
        return
    fi
    local started_at reason
    "$lvs_systemctl" daemon-reload
    started_at="$(date +%s)"
    # The sockets first, as the service is started: the ports are the service manager's before
    # the daemon runs.
    if ((${#lvs_socket_units[@]} > 0)) && ! "$lvs_systemctl" "$@" "${lvs_socket_units[@]}"; then
        # The service manager's warnings and errors about them say why one could not listen.
        reason="$(journalctl --no-pager --output=cat --lines=3 --since="@$started_at" --priority=warning \
            "${lvs_socket_units[@]/#/UNIT=}" 2>/dev/null | tr '\n' ' ' || true)"
        echo "The service did not start: ${reason:-its sockets do not listen.}" >&2
        return 1
    fi
    if ! "$lvs_systemctl" "$@" "$lvs_daemon_unit" || ! lvs_wait_until_running; then
        reason="$(journalctl --no-pager --output=cat --lines=3 --since="@$started_at" \
            "_SYSTEMD_UNIT=$lvs_daemon_unit" 2>/dev/null | tr '\n' ' ' || true)"
        echo "The service did not start: ${reason:-it did not become active.}" >&2
        return 1
    fi
}

# What the administrator chose for the daemon's job, for an upgrade to keep: "masked", or
# whether the job is enabled and whether it runs ("enabled active", "disabled inactive", ...).
# A unit replaced by a link to /dev/null is masked, as systemctl mask leaves it.
lvs_daemon_choice() {
    if [[ "$lvs_platform" == macOS ]]; then
        if "$lvs_launchctl" print "system/$lvs_daemon_label" >/dev/null 2>&1; then
            echo "enabled active"
        else
            echo "disabled inactive"
        fi
        return
    fi
    if [[ -L "$lvs_installed_unit" && "$(readlink -- "$lvs_installed_unit")" == /dev/null ]]; then
        echo masked
        return
    fi
    local enabled active
    enabled="$("$lvs_systemctl" is-enabled "$lvs_daemon_unit" 2>/dev/null || true)"
    case "$enabled" in
    masked | masked-runtime)
        echo masked
        return
        ;;
    enabled) ;;
    *) enabled=disabled ;;
    esac
    active="$("$lvs_systemctl" is-active "$lvs_daemon_unit" 2>/dev/null || true)"
    case "$active" in
    active | activating | reloading) active=active ;;
    *) active=inactive ;;
    esac
    echo "$enabled $active"
}

# Brings the newly installed job back to the choice lvs_daemon_choice read: enabled again if
# it was, started again if it ran, and otherwise left disabled or stopped. Its sockets follow
# it: a socket left listening would start a daemon the administrator stopped.
lvs_restore_daemon_choice() {
    local choice="$1"
    if [[ "$lvs_platform" == macOS ]]; then
        if [[ "$choice" == *" active" ]]; then
            lvs_start_daemon
        fi
        return
    fi
    if [[ "$choice" == *" active" ]]; then
        if [[ "$choice" == enabled* ]]; then
            lvs_start_daemon enable --now
        else
            lvs_start_daemon start
        fi
    else
        "$lvs_systemctl" daemon-reload
        if [[ "$choice" == enabled* ]]; then
            "$lvs_systemctl" enable "$lvs_daemon_unit" "${lvs_socket_units[@]}"
        fi
    fi
}

# Waits up to five seconds for the daemon's job to run; false when it does not.
lvs_wait_until_running() {
    local attempt state
    for attempt in $(seq 50); do
        state="$("$lvs_systemctl" show -p LoadState,ActiveState,SubState,UnitFileState "$lvs_daemon_unit" 2>/dev/null || true)"
        if [[ "$state" == *"ActiveState=active"* && "$state" == *"SubState=running"* ]]; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Creates the folder (and those above it) 0755 for the installing user; an existing one gets
# that owner and mode back. install keeps a set-group-ID bit a folder took from its parent;
# chmod's five digits clear it.
lvs_make_folder() {
    install -d -m 755 -o "$lvs_owner_uid" -g "$lvs_owner_gid" -- "$1"
    chmod 00755 -- "$1"
}

# The exact text of the link $1, trailing line feeds included.
lvs_link_text() {
    local text
    text="$(readlink -- "$1" && printf x)" || return 1
    text="${text%x}"
    printf '%s' "${text%$'\n'}"
}

# True when the link $2 (a path below the folder $1) leads to a place inside $1, resolved as
# the kernel would, component by component and through every further link it meets; a
# component that does not exist is taken as a plain name. An absolute link anywhere on the
# way, ".." above the folder, or more than 40 links lead out.
lvs_link_leads_inside() {
    local top="$1" link="$2" folder="" text component path next links
    local -a resolved=() pending=() components=()
    if [[ "$link" == */* ]]; then
        folder="${link%/*}"
    fi
    IFS=/ read -r -d '' -a components < <(printf '%s\0' "$folder") || true
    for component in "${components[@]}"; do
        [[ -z "$component" || "$component" == . ]] || resolved+=("$component")
    done
    text="$(lvs_link_text "$top/$link")" || return 1
    for ((links = 1; links <= 40; links++)); do
        [[ -n "$text" && "$text" != /* ]] || return 1
        components=()
        IFS=/ read -r -d '' -a components < <(printf '%s\0' "$text") || true
        pending=("${components[@]}" "${pending[@]}")
        next=""
        while ((${#pending[@]} > 0)) && [[ -z "$next" ]]; do
            component="${pending[0]}"
            pending=("${pending[@]:1}")
            case "$component" in
            "" | .) continue ;;
            ..)
                ((${#resolved[@]} > 0)) || return 1
                unset 'resolved[-1]'
                continue
                ;;
            esac
            resolved+=("$component")
            path="$(IFS=/ && printf '%s' "${resolved[*]}")"
            if [[ -L "$top/$path" ]]; then
                next="$path"
                unset 'resolved[-1]'
            fi
        done
        [[ -n "$next" ]] || return 0
        text="$(lvs_link_text "$top/$next")" || return 1
    done
    return 1
}

# Fails, naming the item, when $2 (a path below the folder $1) cannot be installed as it is:
# anything but regular files, folders and links inside it, or a link that leads out of $1. The
# entries are judged in the byte order of their paths, as the helper does, so that of several
# faults both name the same.
lvs_check_item() {
    local top="$1" found
    while IFS= read -r -d '' found; do
        found="${found#"$top/"}"
        if [[ -L "$top/$found" ]]; then
            if ! lvs_link_leads_inside "$top" "$found"; then
                echo "Refusing to install \"$found\": it is a symbolic link that leads out of the bundle" >&2
                return 1
            fi
        elif [[ ! -f "$top/$found" && ! -d "$top/$found" ]]; then
            echo "Refusing to install \"$found\": it is not a file, a folder or a symbolic link" >&2
            return 1
        fi
    done < <(find "$top/$2" -print0 | LC_ALL=C sort -z)
}

# As lvs_check_item, for an item the script copied itself: every entry must also belong to the
# installing user and group, folders have mode 0755 and files no more than 0755.
lvs_check_installed_item() {
    local top="$1" found
    lvs_check_item "$top" "$2" || return 1
    while IFS= read -r -d '' found; do
        echo "Refusing to install \"${found#"$top/"}\": it does not belong to the installing user" >&2
        return 1
    done < <(find "$top/$2" \( ! -user "$lvs_owner_uid" -o ! -group "$lvs_owner_gid" \) -print0 | LC_ALL=C sort -z)
    while IFS= read -r -d '' found; do
        echo "Refusing to install \"${found#"$top/"}\": its mode lets others change it or run it as its owner" >&2
        return 1
    done < <(find "$top/$2" \( \( -type d ! -perm 0755 \) -o \( -type f \( -perm -4000 -o -perm -2000 \
        -o -perm -1000 -o -perm -0020 -o -perm -0002 \) \) \) -print0 | LC_ALL=C sort -z)
}

# Copies the item $2 of the folder $1 to $3, where nothing is: files keep at most 0755 of their
# mode (no set-ID or sticky bits), folders get 0755, links stay links, all for the installing
# user; the item itself gets 0755 unless it is a link.
lvs_copy_item() {
    local destination="$3"
    # No --preserve: the umask of 022 masks the modes, and cp drops the set-ID bits.
    cp -R -P -- "$1/$2" "$destination"
    chown -R -h "$lvs_owner_uid:$lvs_owner_gid" -- "$destination"
    find "$destination" -type d -exec chmod 00755 -- {} +
    if [[ ! -L "$destination" ]]; then
        chmod 00755 -- "$destination"
    fi
}
