/*
 * Builds a fake launchctl or systemctl for the helper tests: the constructor writes a shell body
 * into a FakeTool named after the kind, then sets the job state to notInstalled. The script and
 * these methods share files in directory_. job-state is written by setState and by the script and
 * read by state(). fail-load and fail-unload are one-shot failure requests that the script
 * consumes. changes and socket-changes are appended by the script and read or cleared by changes,
 * socketChanges and forgetChanges. serviceControl hands out the real control classes pointed at
 * this tool.
 */
#include "FakeServiceManager.h"

#include "TemporaryDirectory.h"
#include "lumivane/support/ShellQuote.h"

#include <sstream>

namespace lumivane::testing {

namespace {

using support::singleQuoted;

// These words are what job-state holds and what the script's case patterns match. A value outside
// the enum gives an empty string.
std::string stateWord(ServiceJobState state) {
    switch (state) {
    case ServiceJobState::notInstalled:
        return "notInstalled";
    case ServiceJobState::stopped:
        return "stopped";
    case ServiceJobState::running:
        return "running";
    case ServiceJobState::restarting:
        return "restarting";
    }
    return {};
}

// What the tool does; $dir holds its state, its failure requests and its change log.
std::string toolBody(const std::filesystem::path& directory, ServiceManagerKind kind,
                     const privileged::HelperLocations& locations) {
    // change() logs the verb, the sorted install directory listing and whether the installed
    // definition exists, before it checks for a failure request, so failed attempts are logged
    // too. For example, it logs "load: bin lib | definition present". On a request, it prints the
    // request's text to stderr, deletes the file and exits 1 without touching job-state.
    // definition_sum gives the definition's cksum, or "absent" if there is none. unit_exists
    // consults the packaged folder only when its path is non-empty.
    std::string body =
        "dir=" + singleQuoted(directory.string()) + "\n" +
        "state=$(cat \"$dir/job-state\")\n"
        "change() {\n"
        "  printf '%s: %s| definition %s\\n' \"$1\" \"$(ls -A " +
        singleQuoted(locations.installDirectory.string()) +
        " 2>/dev/null | sort | tr '\\n' ' ')\" \"$([ -e " +
        singleQuoted(locations.installedServiceDefinition().string()) +
        " ] && echo present || echo absent)\" >> \"$dir/changes\"\n"
        "  if [ -e \"$dir/fail-$1\" ]; then cat \"$dir/fail-$1\" >&2; rm \"$dir/fail-$1\"; exit 1; fi\n"
        "  echo \"$2\" > \"$dir/job-state\"\n"
        "}\n"
        "definition_sum() { cksum 2>/dev/null < " +
        singleQuoted(locations.installedServiceDefinition().string()) + " || echo absent; }\n" +
        "units=" + singleQuoted(locations.serviceDefinitionsDirectory.string()) + "\n" +
        // A unit is known while its file is there, or the package's.
        "packaged=" + singleQuoted(locations.packagedServiceDefinitionsDirectory.string()) + "\n" +
        "unit_exists() { [ -e \"$units/$1\" ] || { [ -n \"$packaged\" ] && [ -e \"$packaged/$1\" ]; }; }\n";
    // For launchd, `print` reports any state other than running or stopped as not found, with exit
    // 113, and bootstrap and bootout accept only one exact argument string. For systemd, `last` is
    // the final argument. `enable` compares the definition's checksum with the one recorded by the
    // last daemon-reload. With no reload yet, the recorded value is empty and never equals a sum
    // or "absent", so enable fails. `disable` collects the socket units, logging "close: a.socket"
    // for them.
    if (kind == ServiceManagerKind::launchd) {
        body += "case \"$1\" in\n"
                "print) case \"$state\" in\n"
                "  running) printf 'system/kestrin.lumivane-server = {\\n\\tstate = running\\n}\\n' ;;\n"
                "  stopped) printf 'system/kestrin.lumivane-server = {\\n\\tstate = not running\\n}\\n' ;;\n"
                "  *) echo 'Could not find service \"kestrin.lumivane-server\" in domain for system' >&2; "
                "exit 113 ;;\n"
                "  esac ;;\n"
                "bootstrap) [ \"$*\" = " +
                singleQuoted("bootstrap system " + locations.installedServiceDefinition().string()) +
                " ] || { echo \"unexpected: $*\" >&2; exit 64; }\n"
                "  change load running ;;\n"
                "bootout) [ \"$*\" = 'bootout system/kestrin.lumivane-server' ] || "
                "{ echo \"unexpected: $*\" >&2; exit 64; }\n"
                "  change unload notInstalled ;;\n"
                "*) echo \"unexpected: $*\" >&2; exit 64 ;;\n"
                "esac\n";
    } else {
        // The daemon's socket units are known to it while their files exist; enabling them
        // needs their files (as systemd does) and is logged apart, as "listen" and "close".
        body += "last=$(eval echo \\${$#})\n"
                "case \"$1\" in\n"
                "show) case \"$last\" in\n"
                "  *.socket) unit_exists \"$last\" && echo LoadState=loaded || echo LoadState=not-found ;;\n"
                "  *) case \"$state\" in\n"
                "    running) printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n' ;;\n"
                "    stopped) printf 'LoadState=loaded\\nActiveState=inactive\\nSubState=dead\\n' ;;\n"
                "    *) printf 'LoadState=not-found\\nActiveState=inactive\\nSubState=dead\\n' ;;\n"
                "  esac ;;\n"
                "  esac ;;\n"
                "daemon-reload) definition_sum > \"$dir/reloaded-definition\" ;;\n"
                // Stricter than systemctl, which warns and goes on with the unit as it last read it.
                "enable) if [ \"$(definition_sum)\" != \"$(cat \"$dir/reloaded-definition\" 2>/dev/null)\" "
                "]; then\n"
                "    echo 'The unit file changed on disk. Run systemctl daemon-reload first.' >&2; exit 1\n"
                "  fi\n"
                "  case \"$last\" in\n"
                "  *.socket) shift 2; for unit in \"$@\"; do\n"
                "      unit_exists \"$unit\" || { echo \"Unit file $unit does not exist.\" >&2; exit 1; }\n"
                "    done\n"
                "    echo \"listen: $*\" >> \"$dir/socket-changes\" ;;\n"
                "  *) change load running ;;\n"
                "  esac ;;\n"
                "disable) shift 2; sockets=''; for unit in \"$@\"; do\n"
                "    case \"$unit\" in *.socket) sockets=\"$sockets $unit\" ;; esac\n"
                "  done\n"
                "  change unload notInstalled\n"
                "  [ -z \"$sockets\" ] || echo \"close:$sockets\" >> \"$dir/socket-changes\" ;;\n"
                "*) echo \"unexpected: $*\" >&2; exit 64 ;;\n"
                "esac\n";
    }
    return body;
}

const std::filesystem::path& createdDirectory(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    return directory;
}

} // namespace

// job-state is written before any call, because the script reads it on every run.
FakeServiceManager::FakeServiceManager(const std::filesystem::path& directory, ServiceManagerKind kind,
                                       const privileged::HelperLocations& locations)
    : directory_(directory), kind_(kind),
      tool_(createdDirectory(directory), kind == ServiceManagerKind::launchd ? "launchctl" : "systemctl",
            toolBody(directory, kind, locations)) {
    setState(ServiceJobState::notInstalled);
}

// A new control object is made on each call, named with the label or unit the script expects and
// pointed at the fake tool's path.
std::shared_ptr<const ServiceControl> FakeServiceManager::serviceControl() const {
    if (kind_ == ServiceManagerKind::launchd) {
        return std::make_shared<LaunchdServiceControl>(std::string(LaunchdIdentifiers::daemonLabel),
                                                       tool_.path());
    }
    return std::make_shared<SystemdServiceControl>(std::string(linuxLayout.daemonServiceName), tool_.path());
}

// The trailing newline matters: state() compares the file's content with it included, just as the
// script's echo writes it.
void FakeServiceManager::setState(ServiceJobState state) const {
    writeFile(directory_ / "job-state", stateWord(state) + "\n");
}

// Only the notInstalled, stopped and running words are matched. Any other content, including an
// empty file, throws.
ServiceJobState FakeServiceManager::state() const {
    const std::string word = readFile(directory_ / "job-state");
    for (auto state : {ServiceJobState::notInstalled, ServiceJobState::stopped, ServiceJobState::running}) {
        if (word == stateWord(state) + "\n") {
            return state;
        }
    }
    throw std::runtime_error("unreadable job state: " + word);
}

// Consumed by the script on the next load attempt (bootstrap, or enable of the service unit). That
// attempt exits 1 with this text on stderr and leaves job-state unchanged. Later loads succeed.
void FakeServiceManager::failNextLoad(const std::string& standardError) const {
    writeFile(directory_ / "fail-load", standardError);
}

void FakeServiceManager::failNextUnload(const std::string& standardError) const {
    writeFile(directory_ / "fail-unload", standardError);
}

// Each line records one load or unload attempt, including failed ones, in the order they happened.
std::vector<std::string> FakeServiceManager::changes() const {
    std::vector<std::string> lines;
    std::istringstream stream(readFile(directory_ / "changes"));
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Holds only socket-unit enables ("listen: …") and the socket units named in disables ("close:
// …"). The launchd script never writes here.
std::vector<std::string> FakeServiceManager::socketChanges() const {
    std::vector<std::string> lines;
    std::istringstream stream(readFile(directory_ / "socket-changes"));
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Removing a file that does not exist is not an error, so this can run before any change was
// logged.
void FakeServiceManager::forgetChanges() const {
    std::filesystem::remove(directory_ / "changes");
    std::filesystem::remove(directory_ / "socket-changes");
}

} // namespace lumivane::testing
