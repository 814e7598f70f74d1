# shellcheck shell=bash disable=SC2034  # the variables are read by the scripts that source this file
# Sourced by install-daemon-admin.sh and uninstall-daemon-admin.sh: the daemon's places on this
# system and the service-control steps both scripts share. They are the privileged helper's own
# (its HelperLocations for the Linux layout), so that either way to root leaves the machine in
# the same state.
#
# For tests, two variables move everything: LVS_INSTALL_ROOT is put before every system
# location and LVS_SYSTEMCTL replaces the service manager's tool. pkexec empties the
# environment, so a normal run always gets the real places.

lvs_root="${LVS_INSTALL_ROOT:-}"
lvs_systemctl="${LVS_SYSTEMCTL:-/usr/bin/systemctl}"
for lvs_value in "$lvs_root" "$lvs_systemctl"; do
    if [[ -n "$lvs_value" && "$lvs_value" != /* ]]; then
        echo "Not an absolute path: $lvs_value" >&2
        exit 1
    fi
done
lvs_root="${lvs_root%/}"

readonly lvs_daemon_unit="kestrin.lumivane-server.service"
readonly lvs_install_directory="$lvs_root/usr/local/libexec/lumivane-server"
readonly lvs_units_directory="$lvs_root/etc/systemd/system"
readonly lvs_installed_unit="$lvs_units_directory/$lvs_daemon_unit"
readonly lvs_logs_directory="$lvs_root/var/log/lumivane-server"
readonly lvs_data_directory="$lvs_root/etc/lumivane-server"

# Stops and unloads the daemon's job when systemd knows it. A probe that cannot run or says
# nothing counts as not installed, as the helper's does.
lvs_unload_daemon_if_loaded() {
    local state load_state=""
    if state="$("$lvs_systemctl" show -p LoadState,ActiveState,SubState "$lvs_daemon_unit" 2>/dev/null)"; then
        load_state="$(printf '%s\n' "$state" | sed -n 's/^LoadState=//p' | head -n 1)"
    fi
    if [[ -n "$load_state" && "$load_state" != "not-found" ]]; then
        "$lvs_systemctl" disable --now "$lvs_daemon_unit"
    fi
}

# Waits up to five seconds for the daemon's job to run; false when it does not.
lvs_wait_until_running() {
    local attempt state
    for attempt in $(seq 50); do
        state="$("$lvs_systemctl" show -p ActiveState,SubState "$lvs_daemon_unit" 2>/dev/null || true)"
        if [[ "$state" == *"ActiveState=active"* && "$state" == *"SubState=running"* ]]; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
