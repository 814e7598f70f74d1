#!/usr/bin/env bash
# The real-system stage: builds the Debian package, boots this machine's own systemd in a
# container over a throwaway overlay of the root file system (nothing on the machine changes),
# and inside it does what a user does: installs the package, installs the daemon from the
# application's logic through the real root helper, polkit and logind, uses the daemon, and
# removes everything again. One boot serves every check.
#
#   scripts/system-test.sh            (as root; test-all.sh runs it as the stage "system")
#
# Skips, saying why, where the machine cannot boot such a container (no root, no overlay or
# tmpfs mounts, no systemd-nspawn). The container is powered off and every mount undone
# whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
repository="$PWD"
stage_started=$SECONDS

skip() {
    echo "=== system skipped: $*"
    exit 0
}

[ "$(id -u)" -eq 0 ] || skip "it must run as root (it mounts an overlay and boots a container)"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is missing (Debian package systemd-container)"
command -v nsenter >/dev/null || skip "nsenter is missing (Debian package util-linux)"
[ -x /lib/systemd/systemd ] || skip "this machine has no systemd to boot"

# --- The package and the application's headless driver ---------------------------------------
cmake --preset default >/dev/null
cmake --build --preset default
rm -rf build/packages
cpack --preset deb >/dev/null
deb="$(ls build/packages/lumivane-server_*_*.deb)"
driver="$repository/build/tests/system/lvs-system-app"
echo "--- package: $deb"
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb"
fi

# --- The container ----------------------------------------------------------------------------
machine="lvs-system-$$"
scratch="$(mktemp -d /tmp/lvs-system.XXXXXX)"
root="$scratch/root"
nspawn_pid=""
container_pid=""
step_name="preparing the container"

cleanup() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        echo "=== system FAILED at: $step_name" >&2
        if [ -n "$container_pid" ]; then
            inside journalctl --no-pager -n 60 -u 'kestrin.*' -u polkit.service >&2 || true
        fi
    fi
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        if [ -n "$container_pid" ]; then
            nsenter -t "$container_pid" -a /bin/systemctl poweroff --no-block >/dev/null 2>&1 || true
        fi
        for _ in $(seq 60); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.5
        done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            kill -KILL "$nspawn_pid" 2>/dev/null || true
        fi
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    mountpoint -q "$root" 2>/dev/null && umount "$root"
    mountpoint -q "$scratch" 2>/dev/null && umount "$scratch"
    rmdir "$scratch" 2>/dev/null || true
    exit "$status"
}
trap cleanup EXIT

mount -t tmpfs -o mode=0700 tmpfs "$scratch" || skip "cannot mount a tmpfs here"
mkdir "$scratch/upper" "$scratch/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root" ||
    skip "the kernel cannot mount an overlay of the root file system"

# The container mounts its own /tmp: the package goes in through the overlay.
mkdir -p "$root/opt/lvs-system"
cp "$deb" "$root/opt/lvs-system/"
package_file="/opt/lvs-system/$(basename "$deb")"

# The repository is bound in at its own path: the container's /tmp, where a clone may lie, is a
# tmpfs of its own.
systemd-nspawn -D "$root" --private-network --register=no --link-journal=no --keep-unit -M "$machine" \
    --bind="$repository" --boot >"$scratch/console.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 100); do
    # The container's PID 1 once it runs systemd (first nspawn's own children come and go).
    container_pid="$(pgrep -P "$nspawn_pid" -x systemd || true)"
    [ -n "$container_pid" ] && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$container_pid" ]; then
    cat "$scratch/console.log" >&2
    skip "systemd-nspawn could not boot a container here"
fi

# Runs a command inside the container, as root, with a plain environment.
inside() {
    nsenter -t "$container_pid" -a /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# Runs a command as the container's user, in a login session of its own (logind's user class).
as_user() {
    inside systemd-run --uid=lvsuser -p PAMName=login --setenv=XDG_SESSION_TYPE=tty \
        --setenv=XDG_SESSION_CLASS=user --wait --pipe --quiet "$@"
}
step() {
    step_name="$*"
    echo "--- $((SECONDS - stage_started)) s: $*"
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Polls a condition for up to `seconds` seconds.
wait_for() {
    local seconds="$1"
    shift
    for _ in $(seq $((seconds * 4))); do
        "$@" && return 0
        sleep 0.25
    done
    "$@"
}
expect_contains() {
    local text="$1" wanted="$2" what="$3"
    [[ "$text" == *"$wanted"* ]] || fail "$what: \"$wanted\" not in: $text"
}

step "booting"
# The container's bus comes up a moment after its systemd: until then systemctl says nothing.
state=""
for _ in $(seq 240); do
    state="$(timeout 120 nsenter -t "$container_pid" -a /bin/systemctl is-system-running --wait 2>/dev/null || true)"
    [ -n "$state" ] && break
    sleep 0.5
done
[ "$state" = "running" ] || { inside systemctl --failed --no-pager || true; fail "the container is $state"; }
inside useradd --create-home --shell /bin/bash lvsuser
# A build image's policy-rc.d forbids maintainer scripts to start services; a real system has
# none.
inside rm -f /usr/sbin/policy-rc.d

daemon_unit="kestrin.lumivane-server.service"
daemon_sockets=(kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket
    kestrin.lumivane-server-actions.socket)
actions_unit="kestrin.lumivane-server-actions.service"
helper_socket="kestrin.lumivane.server.privileged-helper.socket"
helper_service="kestrin.lumivane.server.privileged-helper.service"
bundle="/usr/lib/lumivane-server/Lumivane Server.app"
app() { as_user "$driver" "$bundle" "$@"; }
# Requests as a client of the control API sends them (its routes take JSON only).
http() { inside curl --silent --show-error --max-time 5 -H 'Content-Type: application/json' "$@"; }

step "the README's install command installs, with the autostart entry where the desktop reads it"
readme_install="$(sed -n 's/^sudo \(cmake --install build .*\)$/\1/p' README.md)"
[ -n "$readme_install" ] || fail "no install command in README.md"
inside sh -c "cd '$repository' && $readme_install" >/dev/null
inside test -f /etc/xdg/autostart/kestrin.lumivane-server.desktop || fail "no autostart entry in /etc/xdg/autostart"
inside test -x "/usr/local/lib/lumivane-server/Lumivane Server.app/Contents/MacOS/lumivane-server" ||
    fail "the README's command did not install the bundle"

step "the application registers its root helper for the README's install, and again for a bundle whose helper differs"
local_bundle="/usr/local/lib/lumivane-server/Lumivane Server.app"
local_app() { as_user "$driver" "$local_bundle" "$@"; }
bundled_helper="$local_bundle/Contents/Resources/PrivilegedHelper/lvs-privileged-helper"
registered_helper="/usr/local/libexec/lumivane-server-helper/lvs-privileged-helper"
admin_rules="/etc/polkit-1/rules.d/60-lvs-system-test-admin.rules"
# (pkexec serves no process whose parent is PID 1: a shell is its parent here, as the
# application is otherwise.)
pkexec_probe() { as_user sh -c 'pkexec --disable-internal-agent /bin/true && true' 2>&1; }
pkexec_granted() { pkexec_probe >/dev/null; }
# The administrator's answer to the prompt, as no authentication agent runs here: pkexec and
# the helper's action granted to the user.
inside tee "$admin_rules" >/dev/null <<'EOF'
polkit.addRule(function(action, subject) {
    if ((action.id == "org.freedesktop.policykit.exec" || action.id == "kestrin.lumivane.server.manage") &&
        subject.user == "lvsuser") {
        return polkit.Result.YES;
    }
});
EOF
wait_for 10 pkexec_granted || fail "polkit does not grant pkexec: $(pkexec_probe)"
output="$(local_app install)" || fail "install with no helper registered: $output"
expect_contains "$output" "Service installed." "install with no helper registered"
[ "$(inside systemctl is-enabled "$helper_socket")" = "enabled" ] || fail "the helper was not registered"
inside cmp -s "$bundled_helper" "$registered_helper" || fail "the registered helper is not the bundle's"
# Through the registered helper now, which its socket starts and which then stays for its
# idle time.
output="$(local_app uninstall)" || fail "uninstall through the registered helper: $output"
old_helper="$(inside systemctl show -P MainPID "$helper_service")"
[ "$old_helper" != "0" ] || fail "no helper served the uninstall"
# A newer bundle, whose helper differs from the registered copy as a rebuilt one does.
inside sh -c "printf '\\n# a newer build\\n' >> '$bundled_helper'"
output="$(local_app install)" || fail "install from the newer bundle: $output"
inside cmp -s "$bundled_helper" "$registered_helper" || fail "the newer bundle's helper was not registered"
# The next request is the new helper's, not the old process's on its deleted executable.
output="$(local_app uninstall)" || fail "uninstall after registering again: $output"
new_helper="$(inside systemctl show -P MainPID "$helper_service")"
{ [ "$new_helper" != "0" ] && [ "$new_helper" != "$old_helper" ]; } || fail "the old helper ($old_helper) still serves"
inside cmp -s "/proc/$new_helper/exe" "$bundled_helper" ||
    fail "the helper serving is not the newer bundle's: $(inside readlink "/proc/$new_helper/exe")"

step "the socket-activated helper ends when idle, and its socket starts it again"
# Two seconds in place of the shipped minute, on the registered unit's command line.
inside mkdir -p "/etc/systemd/system/$helper_service.d"
inside tee "/etc/systemd/system/$helper_service.d/idle.conf" >/dev/null <<EOF
[Service]
ExecStart=
ExecStart=$registered_helper --exit-when-idle 2
EOF
inside systemctl daemon-reload
inside systemctl stop "$helper_service"
output="$(local_app uninstall)" || fail "uninstall through the helper: $output"
helper_started="$(inside systemctl show -P ExecMainStartTimestampMonotonic "$helper_service")"
helper_ended() { [ "$(inside systemctl is-active "$helper_service")" = "inactive" ]; }
wait_for 30 helper_ended || fail "the helper is still $(inside systemctl is-active "$helper_service") when idle"
[ "$(inside systemctl show -P Result "$helper_service")" = "success" ] || fail "the idle helper did not end cleanly"
[ "$(inside systemctl is-active "$helper_socket")" = "active" ] || fail "the helper's socket no longer listens"
output="$(local_app uninstall)" || fail "uninstall after the helper ended: $output"
[ "$(inside systemctl show -P ExecMainStartTimestampMonotonic "$helper_service")" != "$helper_started" ] ||
    fail "the socket did not start the helper again"

# The registered helper goes as an administrator removes it, and the README's install by the
# list of what it installed, before the package comes.
inside systemctl disable --quiet --now "$helper_socket"
inside systemctl stop "$helper_service"
inside rm -rf "/etc/systemd/system/$helper_socket" "/etc/systemd/system/$helper_service" \
    "/etc/systemd/system/$helper_service.d" "$(dirname "$registered_helper")" "$admin_rules" \
    /usr/share/polkit-1/actions/kestrin.lumivane.server.policy /etc/lumivane-server /var/log/lumivane-server
inside systemctl daemon-reload
inside sh -c "cd '$repository' && xargs -d '\\n' rm -f < build/install_manifest.txt && rm -rf /usr/local/lib/lumivane-server"
wait_for 10 eval '! pkexec_granted' || fail "polkit still grants pkexec"

step "installing the package"
output="$(inside dpkg -i "$package_file" 2>&1)" || fail "dpkg -i: $output"
[[ "$output" != *[Ww]arning* ]] || fail "the first install warns: $output"
[ "$(inside systemctl is-enabled "$helper_socket")" = "enabled" ] || fail "the helper's socket is not enabled"
[ "$(inside systemctl is-active "$helper_socket")" = "active" ] || fail "the helper's socket is not listening"
inside test -S /run/kestrin.lumivane.server.privileged-helper.sock || fail "no helper socket"
[ "$(inside systemctl is-active "$helper_service")" != "active" ] || fail "the helper runs before any request"
inside test -f /etc/xdg/autostart/kestrin.lumivane-server.desktop || fail "no autostart entry in /etc/xdg/autostart"

step "a caller polkit would ask to authenticate, with no authentication agent running"
helper_started="$(inside systemctl show -P ExecMainStartTimestampMonotonic "$helper_service")"
if output="$(app install)"; then fail "installed without authorization: $output"; fi
expect_contains "$output" "authentication agent" "the refusal"
[ "$(inside systemctl show -P ExecMainStartTimestampMonotonic "$helper_service")" != "$helper_started" ] ||
    fail "the helper's socket did not start the helper"

step "installing the daemon as the user, authorised by polkit"
# The administrator's grant, as a site would write it.
inside tee /etc/polkit-1/rules.d/60-lvs-system-test.rules >/dev/null <<'EOF'
polkit.addRule(function(action, subject) {
    if (action.id == "kestrin.lumivane.server.manage" && subject.user == "lvsuser") {
        return polkit.Result.YES;
    }
});
EOF
# polkitd reads rules again when they change; pkcheck says when it has.
# (systemd-run expands "$$" to "$" itself.)
wait_for 10 as_user sh -c 'pkcheck --action-id kestrin.lumivane.server.manage --process $$$$' >/dev/null ||
    fail "polkit does not grant the action"
output="$(app install)" || fail "install: $output"
expect_contains "$output" "Service installed." "install"
[ "$(inside systemctl is-active "$daemon_unit")" = "active" ] || fail "the daemon is not active"
expect_contains "$(http http://127.0.0.1:5154/info/version)" "2.0.0" "the plain API"
expect_contains "$(http --insecure https://127.0.0.1:5155/info/version)" "2.0.0" "the API over TLS"
expect_contains "$(inside sh -c 'cat /var/log/lumivane-server/*')" "listening" "the daemon's log"
for socket in "${daemon_sockets[@]}"; do
    [ "$(inside systemctl is-enabled "$socket")" = "enabled" ] || fail "$socket is not enabled"
    [ "$(inside systemctl is-active "$socket")" = "active" ] || fail "$socket is not listening"
done

step "the daemon runs from the package's own tree, its units the package's"
expect_contains "$(inside systemctl show -P ExecStart "$daemon_unit")" \
    "path=/usr/lib/lumivane-server/Lumivane Server.app/Contents/Resources/ServerBinaries/lvs-daemon ;" \
    "the daemon's ExecStart"
for unit in "$daemon_unit" "${daemon_sockets[@]}" "$actions_unit"; do
    [ "$(inside systemctl show -P FragmentPath "$unit")" = "/lib/systemd/system/$unit" ] ||
        fail "$unit is not the package's: $(inside systemctl show -P FragmentPath "$unit")"
    inside test ! -e "/etc/systemd/system/$unit" || fail "a copy of $unit in /etc/systemd/system"
done
inside test ! -e /usr/local/libexec/lumivane-server || fail "the daemon was copied into /usr/local"
expect_contains "$(inside dpkg -S "/lib/systemd/system/$daemon_unit")" "lumivane-server:" "dpkg's owner of the unit"

step "the network part runs as its own user without privilege, and the privileged part without network"
daemon_pid="$(inside systemctl show -P MainPID "$daemon_unit")"
[ "$(inside ps -o user= -p "$daemon_pid")" = "lumivane-server" ] ||
    fail "the network part runs as $(inside ps -o user= -p "$daemon_pid")"
status="$(inside cat "/proc/$daemon_pid/status")"
for field in CapInh CapPrm CapEff CapBnd CapAmb; do
    expect_contains "$status" "$(printf '%s:\t0000000000000000' "$field")" "the network part's $field"
done
expect_contains "$status" "$(printf 'NoNewPrivs:\t1')" "the network part's NoNewPrivs"
# What the network part's user sees in the network part's own mounts (ProtectProc=,
# ProtectHome=): no other process, no home folder.
network_uid="$(inside id -u lumivane-server)"
network_gid="$(inside id -g lumivane-server)"
as_network_part() { inside nsenter -t "$daemon_pid" -m -S "$network_uid" -G "$network_gid" "$@"; }
session_leader="$(inside pgrep -u lvsuser -o || true)"
for forbidden in /proc/1/mem /proc/1/environ /home/lvsuser/.bashrc ${session_leader:+/proc/$session_leader/environ}; do
    if output="$(as_network_part cat "$forbidden" 2>&1 >/dev/null)"; then
        fail "the network part's user read $forbidden"
    fi
done
if as_network_part ls /home >/dev/null 2>&1 && [ -n "$(as_network_part ls -A /home)" ]; then
    fail "the network part's user sees the home folders"
fi
# On the system bus: logind's properties (who is at the screen), and no method of logind or
# systemd.
expect_contains "$(as_network_part busctl get-property org.freedesktop.login1 /org/freedesktop/login1/seat/seat0 \
    org.freedesktop.login1.Seat ActiveSession 2>&1)" "(so)" "the network part reading logind's seat"
for call in "org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager ListSessions" \
    "org.freedesktop.systemd1 /org/freedesktop/systemd1 org.freedesktop.systemd1.Manager ListUnits"; do
    # shellcheck disable=SC2086
    if output="$(as_network_part busctl call $call 2>&1)"; then
        fail "the network part called $call"
    fi
    expect_contains "$output" "Access denied" "the network part calling $call"
done
# The privileged part starts at the network part's first connection; it runs as root in a
# network namespace of its own (nothing but loopback).
http --insecure https://127.0.0.1:5155/api/v1/info >/dev/null || true
wait_for 10 inside systemctl is-active --quiet "$actions_unit" || fail "the privileged part did not start"
actions_pid="$(inside systemctl show -P MainPID "$actions_unit")"
[ "$(inside ps -o user= -p "$actions_pid")" = "root" ] || fail "the privileged part does not run as root"
[ "$(inside readlink "/proc/$actions_pid/ns/net")" != "$(inside readlink /proc/1/ns/net)" ] ||
    fail "the privileged part shares the machine's network"
[ "$(inside stat -c '%U:%G %a' /run/lumivane-server-actions/actions.sock)" = "root:lumivane-server 660" ] ||
    fail "the privileged part's socket: $(inside stat -c '%U:%G %a' /run/lumivane-server-actions/actions.sock)"
# systemd's own rating of both units as they run here.
for unit in "$daemon_unit" "$actions_unit"; do
    inside systemd-analyze security --no-pager "$unit" | tail -n 1
done
inside systemd-analyze security --no-pager --threshold=15 "$daemon_unit" >/dev/null ||
    fail "the network part's exposure is above 1.5"

step "the socket units hold the ports while the daemon is stopped, and the daemon serves on them"
# Each port has one listening socket, systemd's, which the daemon took from it and serves on.
port_owners() { inside ss -Hltnp "sport = :$1"; }
for port in 5154 5155; do
    owners="$(port_owners "$port")"
    [ "$(printf '%s\n' "$owners" | wc -l)" = "1" ] || fail "more than one socket listens on $port: $owners"
    expect_contains "$owners" '"systemd",pid=1,' "the owners of port $port"
    expect_contains "$owners" '"lvs-daemon"' "the owners of port $port"
done
inside systemctl stop "$daemon_unit"
[ "$(inside systemctl is-active "$daemon_unit" || true)" = "inactive" ] || fail "the daemon did not stop"
for port in 5154 5155; do
    owners="$(port_owners "$port")"
    expect_contains "$owners" '"systemd",pid=1,' "the owner of port $port while the daemon is stopped"
    [[ "$owners" != *lvs-daemon* ]] || fail "the stopped daemon still holds port $port: $owners"
done
# Another local user cannot take the port meanwhile, on any address.
for address in 0.0.0.0 127.0.0.1; do
    if output="$(as_user /usr/bin/python3 -c "import socket; s=socket.socket(); s.bind((\"$address\",5154)); s.listen(); print(\"bound\")" 2>&1)"; then
        fail "a local user bound $address:5154 while the daemon was stopped: $output"
    fi
    expect_contains "$output" "Address already in use" "a local user's bind to $address:5154"
done
inside systemctl start "$daemon_unit"
expect_contains "$(http http://127.0.0.1:5154/info/version)" "2.0.0" "the plain API after the start"
expect_contains "$(http --insecure https://127.0.0.1:5155/info/version)" "2.0.0" "the API over TLS after the start"

step "no remote control before a password; a password saved through the helper protects the API at once"
expect_contains "$(http --insecure https://127.0.0.1:5155/api/v1/info)" "Remote control is off" \
    "the control API without a password"
expect_contains "$(http http://127.0.0.1:5154/api/v1/info)" "The control API needs TLS" "control on the plain port"
output="$(app save-password "correct horse battery")" || fail "save-password: $output"
protected() { [ "$(http --insecure -o /dev/null -w '%{http_code}' https://127.0.0.1:5155/api/v1/info)" = "401" ]; }
wait_for 10 protected || fail "the daemon did not reload the saved password"
# Control as a client on the machine does it: lvs-remote over TLS, signing with the password.
control() {
    inside env LVS_PASSWORD="correct horse battery" lvs-remote --host 127.0.0.1 --trust-new --json "$@"
}

step "the control API reads the battery and schedules and cancels a reboot"
expect_contains "$(control status)" '"available":false' "the battery"
expect_contains "$(control power reboot --in 3600)" '"action":"reboot"' "the scheduled reboot"
expect_contains "$(control power pending)" '"action":"reboot"' "the pending reboot"
expect_contains "$(control power cancel)" '"cancelled":true' "the cancel"

step "the control API locks and keeps awake the user's session through logind"
# A session at the machine (seat0's active one) that lasts, as a user's login does, with a
# stand-in for its desktop's screen locker.
inside systemd-run --unit=lvs-user-session --uid=lvsuser -p PAMName=login --setenv=XDG_SESSION_TYPE=tty \
    --setenv=XDG_SESSION_CLASS=user --setenv=XDG_SEAT=seat0 --quiet \
    /usr/bin/python3 "$repository/tests/system/screen-locker.py"
user_session() { inside loginctl list-sessions --no-legend | awk '$3 == "lvsuser" { print $1 }'; }
wait_for 10 inside test -e "/run/user/$(inside id -u lvsuser)/screen-locker-ready" || fail "no session of the user"
control lock >/dev/null || fail "the lock was refused"
[ "$(inside loginctl show-session -P LockedHint "$(user_session)")" = "yes" ] || fail "the session is not locked"
holds() { inside systemd-inhibit --list --no-legend --no-pager | grep -q lvsuser; }
expect_contains "$(control keep-awake)" '"active":true' "keep-awake on"
wait_for 10 holds || fail "no inhibitor while kept awake: $(inside systemd-inhibit --list --no-pager)"
control keep-awake off >/dev/null
wait_for 10 eval '! holds' || fail "the inhibitor outlives keep-awake off"
control keep-awake >/dev/null
wait_for 10 holds || fail "no inhibitor while kept awake again"

step "the network part restarts after SIGKILL; the privileged part keeps its hold and the scheduled reboot"
control power reboot --in 3600 >/dev/null
logind_schedule() {
    inside busctl get-property org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager \
        ScheduledShutdown
}
expect_contains "$(logind_schedule)" '"reboot"' "logind's schedule"
actions_pid="$(inside systemctl show -P MainPID "$actions_unit")"
pid="$(inside systemctl show -P MainPID "$daemon_unit")"
inside systemctl kill --signal=KILL "$daemon_unit"
restarted() {
    local now
    now="$(inside systemctl show -P MainPID "$daemon_unit")"
    [ "$now" != "0" ] && [ "$now" != "$pid" ] && [ "$(inside systemctl is-active "$daemon_unit")" = "active" ]
}
wait_for 20 restarted || fail "the daemon did not come back after SIGKILL"
for port in 5154 5155; do
    expect_contains "$(port_owners "$port")" '"systemd",pid=1,' "the owner of port $port after the restart"
done
expect_contains "$(http http://127.0.0.1:5154/info/version)" "2.0.0" "the restarted daemon"
[ "$(inside systemctl show -P MainPID "$actions_unit")" = "$actions_pid" ] ||
    fail "the privileged part was restarted with the network part"
holds || fail "the hold ended with the network part's crash"
expect_contains "$(control status)" '"active":true' "keep-awake as the restarted network part shows it"
expect_contains "$(control power pending)" '"action":"reboot"' "the reboot after the restart"
expect_contains "$(control power cancel)" '"cancelled":true' "the cancel after the restart"
schedule="$(logind_schedule)"
[[ "$schedule" == '(st) ""'* ]] || fail "logind's schedule after the cancel: $schedule"

step "a stop of the daemon stops its privileged part: the hold ends and what it scheduled is withdrawn"
expect_contains "$(control power reboot --in 3600)" '"action":"reboot"' "the scheduled reboot"
inside systemctl stop "$daemon_unit"
wait_for 10 eval '[ "$(inside systemctl is-active "$actions_unit" || true)" = inactive ]' ||
    fail "the privileged part outlives the stopped daemon"
wait_for 10 eval '! holds' || fail "the inhibitor outlives the stopped daemon"
schedule="$(logind_schedule)"
[[ "$schedule" == '(st) ""'* ]] || fail "logind's schedule after the daemon stopped: $schedule"
inside systemctl start "$daemon_unit"
expect_contains "$(control status)" '"active":false' "keep-awake after the daemon's restart"

step "a hold ends with the user's session"
control keep-awake >/dev/null
wait_for 10 holds || fail "no inhibitor while kept awake after the restart"
inside systemctl stop lvs-user-session.service
# logind's word that the session is gone ends the hold, with nobody reading the state.
wait_for 10 eval '! holds' || fail "the inhibitor outlives the user's session"
# The privileged part tells the network part within its poll of the action ports' state.
keep_awake_shown_off() { [[ "$(control status)" == *'"keepAwake":{"active":false'* ]]; }
wait_for 10 keep_awake_shown_off || fail "keep-awake after logout: $(control status)"
control keep-awake off >/dev/null || true

auth_digest="$(inside sha256sum /etc/lumivane-server/api-auth.json)"

step "upgrading keeps api-auth.json and restarts the running daemon on the new binaries"
pid="$(inside systemctl show -P MainPID "$daemon_unit")"
inside dpkg -i "$package_file" >/dev/null
wait_for 20 restarted || fail "the daemon is not running again after the upgrade"
[ "$(inside sha256sum /etc/lumivane-server/api-auth.json)" = "$auth_digest" ] || fail "api-auth.json changed"

step "upgrading leaves a daemon the administrator stopped and disabled, or masked, as it was"
inside systemctl disable --quiet --now "$daemon_unit"
inside dpkg -i "$package_file" >/dev/null
[ "$(inside systemctl is-enabled "$daemon_unit" || true)" = "disabled" ] || fail "the upgrade enabled the daemon"
[ "$(inside systemctl is-active "$daemon_unit" || true)" = "inactive" ] || fail "the upgrade started the daemon"
expect_contains "$(app state)" "notInstalled" "the application's view of a disabled daemon"
inside systemctl mask --quiet "$daemon_unit"
inside dpkg -i "$package_file" >/dev/null
[ "$(inside readlink "/etc/systemd/system/$daemon_unit")" = "/dev/null" ] || fail "the upgrade replaced the mask"
[ "$(inside systemctl is-active "$daemon_unit" || true)" = "inactive" ] || fail "the upgrade started a masked daemon"
inside systemctl unmask --quiet "$daemon_unit"

step "upgrading moves a daemon an earlier version copied into /usr/local onto the package's units"
# As an earlier version's install left it: the server binaries copied, the units in /etc
# running the copy as one process as root, enabled and running, its TLS identity beside
# api-auth.json, which was root's alone.
server_binaries="/usr/lib/lumivane-server/Lumivane Server.app/Contents/Resources/ServerBinaries"
inside systemctl stop "$daemon_unit" "$actions_unit"
# The identity clients pinned, where an earlier version kept it.
inside sh -c 'mv /var/lib/lumivane-server/tls-* /etc/lumivane-server/ && chown root:root /etc/lumivane-server/tls-*'
inside rm -rf /var/lib/lumivane-server
inside chgrp root /etc/lumivane-server/api-auth.json
inside chmod 0600 /etc/lumivane-server/api-auth.json
inside mkdir -p /usr/local/libexec/lumivane-server
inside cp -a "$server_binaries/lvs-daemon" "$server_binaries/lvs-helper" "$server_binaries/lib" \
    /usr/local/libexec/lumivane-server/
inside sh -c "sed -e '/^User=/d' -e '/^Group=/d' -e '/^StateDirectory/d' -e '/actions.socket\$/d' \
    -e '/^ProtectSystem=strict\$/a ReadWritePaths=/etc/lumivane-server' \
    -e 's/ --actions-socket .*//' -e 's/^CapabilityBoundingSet=\$/CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_KILL CAP_SYS_PTRACE/' \
    '$server_binaries/$daemon_unit' > '/etc/systemd/system/$daemon_unit'"
for unit in kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket; do
    inside cp "$server_binaries/$unit" "/etc/systemd/system/$unit"
done
inside systemctl daemon-reload
inside systemctl enable --quiet --now kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket "$daemon_unit"
expect_contains "$(inside systemctl show -P ExecStart "$daemon_unit")" "path=/usr/local/libexec/" \
    "the earlier version's ExecStart"
[ "$(inside ps -o user= -p "$(inside systemctl show -P MainPID "$daemon_unit")")" = "root" ] ||
    fail "the earlier version's daemon does not run as root"
certificate_fingerprint() {
    inside sh -c 'openssl s_client -connect 127.0.0.1:5155 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256'
}
earlier_fingerprint="$(certificate_fingerprint)"
[ -n "$earlier_fingerprint" ] || fail "no certificate from the earlier version"
inside dpkg -i "$package_file" >/dev/null
wait_for 20 inside systemctl is-active --quiet "$daemon_unit" || fail "the moved daemon does not run"
[ "$(inside systemctl is-enabled "$daemon_unit")" = "enabled" ] || fail "the moved daemon is not enabled"
expect_contains "$(inside systemctl show -P ExecStart "$daemon_unit")" "path=/usr/lib/lumivane-server/" \
    "the moved daemon's ExecStart"
inside test ! -e /usr/local/libexec/lumivane-server || fail "the copy in /usr/local is left"
for unit in "$daemon_unit" "${daemon_sockets[@]}"; do
    inside test ! -e "/etc/systemd/system/$unit" || fail "the copied $unit is left"
done
expect_contains "$(http http://127.0.0.1:5154/info/version)" "2.0.0" "the moved daemon"
# Split now: the certificate clients pinned is the same, and the password still signs.
[ "$(certificate_fingerprint)" = "$earlier_fingerprint" ] || fail "the TLS identity changed with the upgrade"
inside test ! -e /etc/lumivane-server/tls-key.pem || fail "the TLS key is left in /etc/lumivane-server"
[ "$(inside stat -c '%U:%G %a' /etc/lumivane-server/api-auth.json)" = "root:lumivane-server 640" ] ||
    fail "api-auth.json after the upgrade: $(inside stat -c '%U:%G %a' /etc/lumivane-server/api-auth.json)"
expect_contains "$(control status)" '"keepAwake"' "control with the password after the upgrade"

step "uninstalling through the helper"
output="$(app uninstall)" || fail "uninstall: $output"
expect_contains "$output" "Service uninstalled." "uninstall"
for unit in "$daemon_unit" "${daemon_sockets[@]}"; do
    [ "$(inside systemctl is-enabled "$unit" || true)" = "disabled" ] || fail "$unit is still enabled"
    [ "$(inside systemctl is-active "$unit" || true)" = "inactive" ] || fail "$unit still runs"
    inside test -f "/lib/systemd/system/$unit" || fail "the package's $unit went with the uninstall"
done
wait_for 10 eval '[ "$(inside systemctl is-active "$actions_unit" || true)" = inactive ]' ||
    fail "the privileged part still runs"
expect_contains "$(app state)" "notInstalled" "the application's view after the uninstall"

step "with the port taken, install fails before the daemon starts and says why"
inside systemd-run --unit=lvs-port-holder --quiet /usr/bin/python3 -c \
    'import socket,time; s=socket.socket(); s.bind(("0.0.0.0",5154)); s.listen(); time.sleep(600)'
wait_for 10 inside sh -c 'ss -Hltn "sport = :5154" | grep -q .' || fail "the port holder does not listen"
# The package's unit stays loaded, with the restarts counted before.
restarts_before="$(inside systemctl show -P NRestarts "$daemon_unit")"
if output="$(app install)"; then fail "install reported success with the port taken: $output"; fi
expect_contains "$output" "Address already in use" "the failed install"
[ "$(inside systemctl is-active "$daemon_unit" || true)" != "active" ] || fail "the daemon runs without its port"
[ "$(inside systemctl show -P NRestarts "$daemon_unit")" = "$restarts_before" ] ||
    fail "the daemon was started and crash-loops"
inside systemctl stop lvs-port-holder.service
output="$(app uninstall)" || fail "uninstall after the failed install: $output"

step "reinstalling, then purging the package leaves nothing"
output="$(app install)" || fail "install: $output"
inside dpkg --purge lumivane-server >/dev/null
left="$(inside sh -c 'pgrep -a lvs-; systemctl list-units --all --no-legend "kestrin*"; ls -d /etc/lumivane-server /var/log/lumivane-server /var/lib/lumivane-server /run/lumivane-server-actions /usr/local/libexec/lumivane-server /etc/systemd/system/kestrin* /lib/systemd/system/kestrin* "/usr/lib/lumivane-server" /run/kestrin* /run/lumivane-server 2>/dev/null; rmdir /usr/local/libexec 2>/dev/null && echo "an empty /usr/local/libexec"' || true)"
[ -z "$left" ] || fail "left after purge: $left"

step "powering off"
echo "=== system: every check passed"
