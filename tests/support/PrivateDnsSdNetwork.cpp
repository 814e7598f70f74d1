/*
 * Sets up a DNS-SD network private to the test process and drives avahi on it. enterNamespaces,
 * run from main before any thread, moves the process into fresh network and mount namespaces with
 * a veth pair and a tmpfs over /run, and stores why it could not; PrivateDnsSdNetworkTest::SetUp
 * skips on that reason. Each PrivateDnsSdNetwork then starts a system-type dbus-daemon at the
 * standard /run path and an avahi-daemon, recording a failure instead of throwing. browse runs
 * avahi-browse and parses its lines; publish keeps a service announced for as long as the returned
 * child lives.
 */
#include "PrivateDnsSdNetwork.h"

#include "lumivane/support/Process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumivane::testing {

namespace {

// Starts as a reason, so a test whose main never called enterNamespaces skips instead of running
// without the private network.
std::optional<std::string>& reason() {
    static std::optional<std::string> value = std::string("the test did not enter its own namespaces");
    return value;
}

// The tool's path, looked up on PATH and in the system's sbin folders.
std::optional<std::filesystem::path> findTool(const std::string& name) {
    // The sbin and bin folders come after PATH, so a tool on PATH wins; empty entries, as from
    // "::" or an unset PATH, are skipped.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && support::isExecutableFile(std::filesystem::path(folder) / name)) {
            return std::filesystem::path(folder) / name;
        }
    }
    return std::nullopt;
}

// The tool's path, or its bare name (which then fails to start, saying so) when it is nowhere.
std::filesystem::path toolPath(const std::string& name) {
    return findTool(name).value_or(name);
}

// No value means the tool ran and exited 0; otherwise a message with the command line and its
// standard error, or the reason it could not start.
std::optional<std::string> runTool(const std::filesystem::path& tool,
                                   const std::vector<std::string>& arguments) {
    const auto result = support::runProcess({.program = tool,
                                             .arguments = arguments,
                                             .standardInput = support::StreamMode::discard,
                                             .standardOutput = support::StreamMode::pipe,
                                             .standardError = support::StreamMode::pipe,
                                             .timeout = PrivateDnsSdNetwork::patience});
    if (!result) {
        return tool.string() + " cannot be started: " + result.error().message();
    }
    if (result->exitStatus != 0) {
        std::string command = tool.filename().string();
        for (const auto& argument : arguments) {
            command += " " + argument;
        }
        return "\"" + command + "\" failed: " + result->standardError;
    }
    return std::nullopt;
}

// avahi-browse writes a name's special characters as \DDD (decimal).
std::string unescape(const std::string& text) {
    std::string plain;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // The three characters after the backslash are read as a decimal byte: "My\032Printer"
        // becomes "My Printer".
        if (text[index] == '\\' && index + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[index + 1])) != 0) {
            plain += static_cast<char>(std::stoi(text.substr(index + 1, 3)));
            index += 3;
        } else {
            plain += text[index];
        }
    }
    return plain;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    // getline drops a trailing empty field, so "a;b;" gives two parts, not three.
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// "\"a=b\" \"c=d\"" as avahi-browse prints a TXT record.
std::vector<std::string> txtEntries(const std::string& field) {
    std::vector<std::string> entries;
    std::size_t position = 0;
    // Each pair of quotes gives one entry without its quotes; text outside quotes is skipped, and
    // an unclosed quote ends the parse.
    while ((position = field.find('"', position)) != std::string::npos) {
        const std::size_t end = field.find('"', position + 1);
        if (end == std::string::npos) {
            break;
        }
        entries.push_back(field.substr(position + 1, end - position - 1));
        position = end + 1;
    }
    return entries;
}

// The daemon answers only on the test's interface, over IPv4, under a fixed host name, with
// wide-area lookups off and no host information or workstation records published.
const char* avahiConfiguration = R"([server]
host-name=lvs-test-host
use-ipv4=yes
use-ipv6=no
allow-interfaces=lvs0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

} // namespace

bool BrowsedService::hasTxt(const std::string& entry) const {
    return std::find(txt.begin(), txt.end(), entry) != txt.end();
}

std::optional<std::string> PrivateDnsSdNetwork::enterNamespaces() {
    // The lambda's result is stored, so a later unavailableReason returns the same answer; the
    // checks stop at the first failure.
    reason() = [&]() -> std::optional<std::string> {
        if (::geteuid() != 0) {
            return "a private network namespace needs root";
        }
        for (const char* tool : {"ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"}) {
            if (!findTool(tool)) {
                return std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) failed: ") + std::strerror(errno);
        }
        // Mounts made from here on stay in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making the mounts private failed: ") + std::strerror(errno);
        }
        // A fresh /run hides the host's bus and avahi sockets and files, so the test's daemons can
        // create their own at the standard paths.
        if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            return std::string("a tmpfs over /run failed: ") + std::strerror(errno);
        }
        ::mkdir("/run/avahi-daemon", 0755);
        ::mkdir("/run/dbus", 0755);
        // The dereference holds: the tool loop above has already returned if ip were missing.
        const auto ip = *findTool("ip");
        // Loopback up, then a veth pair whose peer lvs1 is brought up so the test interface has a
        // link, then multicast for mDNS and an IPv4 /24 address.
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"link", "set", "lo", "up"},
                 {"link", "add", interfaceName, "type", "veth", "peer", "name", "lvs1"},
                 {"link", "set", "lvs1", "up"},
                 {"link", "set", interfaceName, "multicast", "on", "up"},
                 {"address", "add", std::string(address) + "/24", "dev", interfaceName},
             }) {
            if (auto failed = runTool(ip, arguments)) {
                return failed;
            }
        }
        return std::nullopt;
    }();
    return reason();
}

const std::optional<std::string>& PrivateDnsSdNetwork::unavailableReason() {
    return reason();
}

PrivateDnsSdNetwork::PrivateDnsSdNetwork() {
    // The system bus's own path, in this namespace's /run: libdbus reads the bus address once
    // for the whole process, so every test's bus must be found at the same place.
    const std::filesystem::path socket = "/run/dbus/system_bus_socket";
    // Avahi's configuration goes into the test's folder, and startAvahi passes it with --file.
    writeFile(folder_ / "avahi-daemon.conf", avahiConfiguration);
    try {
        // A failed bus is recorded in failure_ and returned from, so no avahi starts and SetUp
        // fails with this message.
        bus_ = std::make_unique<PrivateBusDaemon>(folder_ / "bus", PrivateBusDaemon::Type::system, socket);
    } catch (const std::exception& error) {
        failure_ = std::string("the test's dbus-daemon did not come up: ") + error.what();
        return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    // Avahi's dns_sd compatibility library warns on every use otherwise.
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    if (!startAvahi()) {
        failure_ = "the test's avahi-daemon did not come up:\n" + avahiLog();
    }
}

// Avahi, a client of the bus, is stopped before the bus; the address variable is then cleared from
// the process environment.
PrivateDnsSdNetwork::~PrivateDnsSdNetwork() {
    stopAvahi();
    bus_.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool PrivateDnsSdNetwork::startAvahi() {
    stopAvahi();
    // Each start writes its own numbered log, so an earlier start's log survives a restart.
    const auto log = folder_ / ("avahi-" + std::to_string(++avahiStarts_) + ".log");
    avahi_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .program = toolPath("avahi-daemon"),
        .arguments = {"--file=" + (folder_ / "avahi-daemon.conf").string(), "--no-chroot", "--no-drop-root",
                      "--no-rlimits", "--no-proc-title"},
        .logFile = log});
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Polls every 20 ms until avahi logs that startup is complete; a daemon that exits or takes
    // longer than patience gives false.
    while (std::chrono::steady_clock::now() < deadline && avahi_->running()) {
        if (avahi_->log().find("Server startup complete") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void PrivateDnsSdNetwork::stopAvahi() {
    avahi_.reset();
}

std::string PrivateDnsSdNetwork::avahiLog() const {
    return avahi_ ? avahi_->log() : std::string();
}

std::vector<BrowsedService> PrivateDnsSdNetwork::browse(const std::string& type) const {
    // --terminate makes avahi-browse exit after listing what it found, and --resolve adds host,
    // address, port and TXT to each entry; a failure to run yields an empty list.
    const auto result =
        support::runProcess({.program = *findTool("avahi-browse"),
                             .arguments = {"--parsable", "--resolve", "--terminate", "--no-db-lookup", type},
                             .standardInput = support::StreamMode::discard,
                             .standardOutput = support::StreamMode::pipe,
                             .standardError = support::StreamMode::pipe,
                             .timeout = PrivateDnsSdNetwork::patience});
    std::vector<BrowsedService> services;
    if (!result) {
        return services;
    }
    std::stringstream lines(result->standardOutput);
    std::string line;
    while (std::getline(lines, line)) {
        // =;interface;protocol;name;type;domain;host;address;port;txt (an empty TXT record
        // leaves the last field empty)
        const auto fields = split(line, ';');
        // Only "=" lines are resolved entries; other lines, and lines too short to hold a port,
        // are skipped.
        if (fields.size() < 9 || fields[0] != "=") {
            continue;
        }
        services.push_back(
            BrowsedService{.name = unescape(fields[3]),
                           .type = fields[4],
                           .hostName = fields[6],
                           .address = fields[7],
                           .port = static_cast<std::uint16_t>(std::stoi(fields[8])),
                           .txt = fields.size() > 9 ? txtEntries(fields[9]) : std::vector<std::string>()});
    }
    return services;
}

bool PrivateDnsSdNetwork::waitUntilGone(const std::string& name, const std::string& type) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Browses repeatedly until no entry of the type carries the name: true as soon as one listing
    // lacks it, false once patience runs out.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto services = browse(type);
        if (std::none_of(services.begin(), services.end(),
                         [&](const BrowsedService& service) { return service.name == name; })) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<ChildProcess> PrivateDnsSdNetwork::publish(const std::string& name, const std::string& type,
                                                           std::uint16_t port,
                                                           const std::vector<std::string>& txt) const {
    // avahi-publish takes the name, type and port, then each TXT entry as its own argument.
    std::vector<std::string> arguments{"--service", name, type, std::to_string(port)};
    arguments.insert(arguments.end(), txt.begin(), txt.end());
    // The service stays announced while the returned child runs; destroying it ends avahi-publish
    // with SIGTERM.
    return std::make_unique<ChildProcess>(
        ChildProcess::Options{.program = toolPath("avahi-publish"),
                              .arguments = std::move(arguments),
                              .logFile = folder_ / ("publish-" + std::to_string(port) + ".log")});
}

void PrivateDnsSdNetworkTest::SetUp() {
    // The namespace reason is checked before anything starts, so a machine without root or the
    // tools skips every test.
    if (const auto& reason = PrivateDnsSdNetwork::unavailableReason()) {
        GTEST_SKIP() << "No private DNS-SD network: " << *reason;
    }
    network = std::make_unique<PrivateDnsSdNetwork>();
    // failure_ says which daemon did not come up, with avahi's log when it was avahi.
    ASSERT_FALSE(network->failure()) << *network->failure();
}

} // namespace lumivane::testing
