// The daemon's service definitions name the installed daemon and its job exactly as the rest
// of the system does.

#include "TemporaryDirectory.h"
#include "UnitExposure.h"
#include "lumivane/Constants.h"
#include "lumivane/daemon/http/TlsIdentity.h"
#include "lumivane/daemon/service/ServiceManager.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace lumivane {
namespace {

const std::filesystem::path distFolder = LVS_DAEMON_DIST_DIR;

std::string installedDaemon() {
    return std::string(LaunchdIdentifiers::installDirectory) + "/" +
           std::string(LaunchdIdentifiers::daemonBinaryName);
}

// A unit file as "Section.Key" -> every value given to it, in order.
std::map<std::string, std::vector<std::string>> readUnit(const std::string& name) {
    std::istringstream unit(testing::readFile(distFolder / name));
    std::map<std::string, std::vector<std::string>> entries;
    std::string section;
    for (std::string line; std::getline(unit, line);) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        if (line.starts_with("[")) {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto equals = line.find('=');
        entries[section + "." + line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return entries;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

const std::string httpSocketUnit = "kestrin.lumivane-server.socket";
const std::string tlsSocketUnit = "kestrin.lumivane-server-tls.socket";

const std::string actionsSocketUnit = "kestrin.lumivane-server-actions.socket";
const std::string actionsServiceUnit = "kestrin.lumivane-server-actions.service";
const std::string networkAccount(linuxLayout.daemonNetworkAccount);

std::string installedActionsPart() {
    return std::string(LaunchdIdentifiers::installDirectory) + "/" +
           std::string(LaunchdIdentifiers::actionsBinaryName);
}

TEST(ServiceDefinitionsTest, TheNetworkPartRunsAsItsOwnUserAndReachesThePrivilegedPartAtItsSocket) {
    auto unit = readUnit(std::string(linuxLayout.daemonServiceDefinitionName));
    const std::map<std::string, std::string> expected{
        {"Service.User", networkAccount},     {"Service.Group", networkAccount},
        {"Service.Restart", "on-failure"},    {"Service.Type", "notify"},
        {"Service.NotifyAccess", "main"},     {"Install.WantedBy", "multi-user.target"},
        {"Unit.Requires", actionsSocketUnit},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(unit[key], std::vector<std::string>{value}) << key;
    }
    // The socket units of the ports are wanted and ordered before, never required: the unit
    // must still start where it was installed alone, and the daemon then binds the ports itself.
    ASSERT_EQ(unit["Unit.Wants"].size(), 1u);
    const auto wanted = words(unit["Unit.Wants"].front());
    EXPECT_EQ(wanted, (std::vector<std::string>{httpSocketUnit, tlsSocketUnit}));
    std::vector<std::string> after;
    for (const auto& line : unit["Unit.After"]) {
        const auto units = words(line);
        after.insert(after.end(), units.begin(), units.end());
    }
    for (const auto& socket : {httpSocketUnit, tlsSocketUnit, actionsSocketUnit}) {
        EXPECT_NE(std::ranges::find(after, socket), after.end()) << socket;
    }

    // The daemon is told the privileged part's socket, where that part's socket unit listens
    // for the network part's group alone.
    const auto command = words(unit["Service.ExecStart"].at(0));
    ASSERT_EQ(command.size(), 3u);
    EXPECT_EQ(command[0], installedDaemon());
    EXPECT_EQ(command[1], "--actions-socket");
    auto socket = readUnit(actionsSocketUnit);
    EXPECT_EQ(socket["Socket.ListenStream"], std::vector<std::string>{command[2]});
    EXPECT_EQ(socket["Socket.SocketUser"], std::vector<std::string>{"root"});
    EXPECT_EQ(socket["Socket.SocketGroup"], std::vector<std::string>{networkAccount});
    EXPECT_EQ(socket["Socket.SocketMode"], std::vector<std::string>{"0660"});
    EXPECT_EQ(socket["Socket.Service"], std::vector<std::string>{actionsServiceUnit});
    EXPECT_EQ(socket["Install.WantedBy"], std::vector<std::string>{"sockets.target"});
    // The socket unit makes the account, with the very line the package's sysusers.d file has.
    std::string declared;
    std::istringstream sysusers(testing::readFile(distFolder / "lumivane-server.sysusers"));
    for (std::string line; std::getline(sysusers, line);) {
        if (!line.empty() && !line.starts_with("#")) {
            declared = line;
        }
    }
    EXPECT_TRUE(declared.starts_with("u " + networkAccount + " ")) << declared;
    std::string escaped;
    for (const char c : declared) {
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    EXPECT_EQ(socket["Socket.ExecStartPre"],
              std::vector<std::string>{"/usr/bin/systemd-sysusers --inline \"" + escaped + "\""});

    // The privileged part serves that user alone, and goes when the daemon is stopped, not
    // when it crashed (systemd says how it ended in SERVICE_RESULT, which the unit's shell
    // must see unexpanded).
    auto actions = readUnit(actionsServiceUnit);
    EXPECT_EQ(words(actions["Service.ExecStart"].at(0)),
              (std::vector<std::string>{installedActionsPart(), "--network-user", networkAccount}));
    EXPECT_EQ(unit["Service.ExecStopPost"],
              std::vector<std::string>{"+/bin/sh -c 'test \"$${SERVICE_RESULT}\" != success || exec "
                                       "/usr/bin/systemctl --no-block stop " +
                                       actionsServiceUnit + "'"});
    EXPECT_TRUE(actions["Unit.PartOf"].empty()) << "a restart after a crash would end its holds";
    EXPECT_EQ(actions["Unit.Requires"], std::vector<std::string>{actionsSocketUnit});
    EXPECT_TRUE(actions["Service.User"].empty()) << "root's";
    EXPECT_TRUE(actions["Install.WantedBy"].empty()) << "its socket starts it";
    EXPECT_EQ(std::vector<std::string>(linuxLayout.daemonCompanionDefinitionNames.begin(),
                                       linuxLayout.daemonCompanionDefinitionNames.end()),
              std::vector<std::string>{actionsServiceUnit});
}

TEST(ServiceDefinitionsTest, TheNetworkPartHoldsNoPrivilegeAndThePrivilegedPartNoNetwork) {
    auto unit = readUnit(std::string(linuxLayout.daemonServiceDefinitionName));
    const std::map<std::string, std::string> sandbox{
        {"NoNewPrivileges", "yes"},      {"ProtectSystem", "strict"},
        {"ProtectHome", "yes"},          {"ProtectProc", "invisible"},
        {"ProcSubset", "pid"},           {"PrivateTmp", "yes"},
        {"PrivateDevices", "yes"},       {"ProtectKernelTunables", "yes"},
        {"ProtectControlGroups", "yes"}, {"RestrictSUIDSGID", "yes"},
        {"RestrictNamespaces", "yes"},   {"MemoryDenyWriteExecute", "yes"},
        {"CapabilityBoundingSet", ""},   {"AmbientCapabilities", ""},
        {"MemoryMax", "256M"},
    };
    for (const auto& [key, value] : sandbox) {
        EXPECT_EQ(unit["Service." + key], std::vector<std::string>{value}) << key;
    }
    // The API, the machine's own addresses, and the system bus for Avahi and logind's properties.
    EXPECT_EQ(words(unit["Service.RestrictAddressFamilies"].at(0)),
              (std::vector<std::string>{"AF_UNIX", "AF_INET", "AF_INET6", "AF_NETLINK"}));
    // Nothing of /etc is writable: api-auth.json is root's, read through the group.
    EXPECT_TRUE(unit["Service.ReadWritePaths"].empty());
    // The local channel's socket lies in systemd's runtime folder of the daemon, which the
    // sandbox leaves writable and which outlives a restart.
    EXPECT_EQ(std::filesystem::path("/run") / unit["Service.RuntimeDirectory"].at(0),
              std::filesystem::path(linuxLayout.daemonRuntimeDirectory));
    EXPECT_EQ(unit["Service.RuntimeDirectoryMode"], std::vector<std::string>{"0755"});
    EXPECT_EQ(unit["Service.RuntimeDirectoryPreserve"], std::vector<std::string>{"yes"});
    // The logs go to systemd's log folder of the daemon, which it names to the daemon.
    EXPECT_EQ(std::filesystem::path("/var/log") / unit["Service.LogsDirectory"].at(0),
              std::filesystem::path(linuxLayout.logsDirectory));
    EXPECT_EQ(unit["Service.LogsDirectoryMode"], std::vector<std::string>{"0755"});
    // The TLS key is the user's own, in its state folder.
    EXPECT_EQ(unit["Service.StateDirectoryMode"], std::vector<std::string>{"0700"});

    auto actions = readUnit(actionsServiceUnit);
    for (const auto& [key, value] : std::map<std::string, std::string>{{"PrivateNetwork", "yes"},
                                                                       {"IPAddressDeny", "any"},
                                                                       {"RestrictAddressFamilies", "AF_UNIX"},
                                                                       {"NoNewPrivileges", "yes"},
                                                                       {"ProtectSystem", "strict"},
                                                                       {"ProtectHome", "read-only"}}) {
        EXPECT_EQ(actions["Service." + key], std::vector<std::string>{value}) << key;
    }
    // setuid/setgid/setgroups to the session's user, and signals to the helper it started.
    EXPECT_EQ(words(actions["Service.CapabilityBoundingSet"].at(0)),
              (std::vector<std::string>{"CAP_SETUID", "CAP_SETGID", "CAP_KILL"}));

    // systemd's own rating of the units as shipped: 9.6 ("UNSAFE") for one root process
    // before any sandbox, 2.8 for it sandboxed.
    const auto beyond =
        testing::unitExposureBeyond(distFolder / std::string(linuxLayout.daemonServiceDefinitionName), 15);
    if (!beyond) {
        GTEST_SKIP() << "no systemd-analyze to rate the unit";
    }
    EXPECT_EQ(*beyond, "");
    EXPECT_EQ(testing::unitExposureBeyond(distFolder / actionsServiceUnit, 20), "");
}

TEST(ServiceDefinitionsTest, SocketUnitsOwnTheApiPortsAndNameTheirSocketsForTheDaemon) {
    // The units the installs place and start beside the service.
    EXPECT_EQ(std::vector<std::string>(linuxLayout.daemonSocketDefinitionNames.begin(),
                                       linuxLayout.daemonSocketDefinitionNames.end()),
              (std::vector<std::string>{httpSocketUnit, tlsSocketUnit, actionsSocketUnit}));
    const std::vector<std::tuple<std::string, std::uint16_t, std::string>> sockets{
        {httpSocketUnit, AppConstants::port, "http"},
        {tlsSocketUnit, daemon::http::defaultTlsPort, "tls"},
    };
    for (const auto& [name, port, socketName] : sockets) {
        SCOPED_TRACE(name);
        auto unit = readUnit(name);
        EXPECT_EQ(unit["Socket.ListenStream"], std::vector<std::string>{std::to_string(port)});
        EXPECT_EQ(unit["Socket.FileDescriptorName"], std::vector<std::string>{socketName});
        EXPECT_EQ(unit["Socket.Service"],
                  std::vector<std::string>{std::string(linuxLayout.daemonServiceName)});
        EXPECT_EQ(unit["Install.WantedBy"], std::vector<std::string>{"sockets.target"});
    }
    EXPECT_EQ(daemon::ServiceManager::socketNameHttp, "http");
    EXPECT_EQ(daemon::ServiceManager::socketNameTls, "tls");
}

TEST(ServiceDefinitionsTest, LaunchdPropertyListCarriesTheLabelAndKeepsTheInstalledDaemonRunning) {
    const std::string plist = testing::readFile(distFolder / macOSLayout.daemonServiceDefinitionName);
    ASSERT_FALSE(plist.empty());
    const auto entry = [&](const std::string& key, const std::string& value) {
        return std::regex_search(plist, std::regex("<key>" + key + R"(</key>\s*)" + value));
    };
    EXPECT_TRUE(entry("Label", "<string>" + std::string(LaunchdIdentifiers::daemonLabel) + "</string>"));
    EXPECT_TRUE(
        entry("ProgramArguments", R"(<array>\s*<string>)" + installedDaemon() + R"(</string>\s*</array>)"));
    EXPECT_TRUE(entry("RunAtLoad", "<true/>"));
    EXPECT_TRUE(entry("KeepAlive", "<true/>"));
}

} // namespace
} // namespace lumivane
