#include "ServiceManagerStandIn.h"

#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"
#include "lumivane/support/ShellQuote.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace lumivane::testing {

namespace {

using support::singleQuoted;

// Each value goes in as a single-quoted shell assignment, so paths with spaces or quotes reach the
// script as they are. The script then branches on the verb together with the fourth argument,
// which sends socket units given to `show` to their own branch. `disable` polls up to 1000 times,
// 10 ms apart (about 10 s), before it falls back to SIGKILL.
std::string toolBody(const std::filesystem::path& directory, const std::filesystem::path& root,
                     std::uint16_t port) {
    return "dir=" + singleQuoted(directory.string()) + "\n" + "root=" + singleQuoted(root.string()) + "\n" +
           "unit=" + singleQuoted(std::string(linuxLayout.daemonServiceName)) + "\n" +
           "helper_socket=" + singleQuoted(std::string(linuxLayout.helperSocketUnitName)) + "\n" +
           "port=" + std::to_string(port) + "\n" + "starter=" + singleQuoted(LVS_E2E_UNIT_STARTER) + "\n" +
           R"SH(pidfile="$dir/daemon.pid"
unit_file="$root/etc/systemd/system/$unit"
# A process that has ended but was not reaped yet counts as gone.
alive() {
  [ -f "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  [ -r "/proc/$pid/stat" ] || return 1
  [ "$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f1)" != Z ]
}
units="$root/etc/systemd/system"
case "$1 $4" in
# The daemon's socket units: known while their files lie there.
"show "*.socket)
  [ -e "$units/$4" ] && echo LoadState=loaded || echo LoadState=not-found ;;
show*)
  [ "$4" = "$unit" ] || { echo "unexpected unit: $4" >&2; exit 64; }
  if [ ! -e "$unit_file" ]; then printf 'LoadState=not-found\nActiveState=inactive\nSubState=dead\n'
  elif alive; then printf 'LoadState=loaded\nActiveState=active\nSubState=running\n'
  else printf 'LoadState=loaded\nActiveState=inactive\nSubState=dead\n'; fi ;;
daemon-reload*) ;;
# Enabling them needs their files; the daemon started here binds its ports itself.
"enable "*)
  [ "$2" = --now ] || { echo "unexpected: $*" >&2; exit 64; }
  case "$3" in *.socket)
    shift 2
    for socket in "$@"; do
      [ -e "$units/$socket" ] || { echo "Failed to enable unit: Unit file $socket does not exist." >&2; exit 1; }
    done
    exit 0 ;;
  esac
  [ "$3" = "$unit" ] || { echo "unexpected: $*" >&2; exit 64; }
  [ -e "$unit_file" ] || { echo "Failed to enable unit: Unit file $unit does not exist." >&2; exit 1; }
  alive && exit 0
  : > "$dir/daemon.out"
  # The unit's own command line, started as systemd starts it; returns once the daemon
  # reports readiness.
  LVS_CONFIG_DIR="$root/etc/lumivane-server" "$starter" "$root" "$unit_file" "$port" "$pidfile" \
    "$dir/daemon.out" ;;
"disable "*)
  [ "$2" = --now ] && [ "$3" = "$unit" ] || { echo "unexpected: $*" >&2; exit 64; }
  if alive; then
    kill -TERM "$pid"
    tries=0
    while alive; do
      tries=$((tries + 1))
      [ $tries -lt 1000 ] || { kill -KILL "$pid"; break; }
      sleep 0.01
    done
  fi
  rm -f "$pidfile" ;;
"is-enabled "*)
  [ "$2" = "$helper_socket" ] || { echo "unexpected unit: $2" >&2; exit 64; }
  if [ -e "$dir/helper-socket-enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
*) echo "unexpected: $*" >&2; exit 64 ;;
esac)SH";
}

// The state field is taken after the last ") " because the command name in parentheses may itself
// hold spaces or parentheses: for "12 (a) b) S 1", rfind finds ") S" and yields "S". A missing
// stat file ends getline and gives false, and a zombie ("Z") counts as gone, as in the script's
// alive().
bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto afterName = line.rfind(") ");
    return afterName != std::string::npos && line.substr(afterName + 2, 1) != "Z";
}

// Returns its argument so it can run inside the member initializer list, which creates the
// directory before tool_ is built in it.
const std::filesystem::path& createdDirectory(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    return directory;
}

} // namespace

ServiceManagerStandIn::ServiceManagerStandIn(const std::filesystem::path& directory,
                                             const std::filesystem::path& root, std::uint16_t port)
    : directory_(directory),
      tool_(createdDirectory(directory), "systemctl", toolBody(directory, root, port)) {}

// The daemon is reparented once the starter exits, so it cannot be reaped from here. Instead,
// /proc is polled up to 500 times, 10 ms apart (5 s). isRunning treats a killed but unreaped
// zombie as gone, so the loop stops then.
ServiceManagerStandIn::~ServiceManagerStandIn() {
    const auto daemon = runningDaemon();
    if (!daemon) {
        return;
    }
    ::kill(*daemon, SIGKILL);
    for (int tries = 0; tries < 500 && isRunning(*daemon); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The script's is-enabled branch answers "enabled" while this file exists and "disabled" with exit
// 1 otherwise. Removing a file that is already absent is not an error.
void ServiceManagerStandIn::setHelperSocketEnabled(bool enabled) const {
    const auto flag = directory_ / "helper-socket-enabled";
    if (enabled) {
        writeFile(flag, "");
    } else {
        std::filesystem::remove(flag);
    }
}

// The pid file stays after the daemon dies on its own and is removed only by `disable`, so
// liveness is checked again here. std::stoi throws if the file holds no number.
std::optional<pid_t> ServiceManagerStandIn::runningDaemon() const {
    const auto pidFile = directory_ / "daemon.pid";
    if (!std::filesystem::exists(pidFile)) {
        return std::nullopt;
    }
    const pid_t pid = std::stoi(readFile(pidFile));
    return isRunning(pid) ? std::optional(pid) : std::nullopt;
}

// Empty before the first `enable`.
std::string ServiceManagerStandIn::daemonOutput() const {
    const auto output = directory_ / "daemon.out";
    return std::filesystem::exists(output) ? readFile(output) : std::string();
}

} // namespace lumivane::testing
