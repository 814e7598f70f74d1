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

TEST(ServiceDefinitionsTest, SystemdUnitRunsTheInstalledDaemonAsRootReportsReadinessAndRestartsItOnFailure) {
    auto unit = readUnit(std::string(linuxLayout.daemonServiceDefinitionName));
    const std::map<std::string, std::string> expected{
        {"Service.ExecStart", installedDaemon()}, {"Service.User", "root"},
        {"Service.Restart", "on-failure"},        {"Service.Type", "notify"},
        {"Service.NotifyAccess", "main"},         {"Install.WantedBy", "multi-user.target"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(unit[key], std::vector<std::string>{value}) << key;
    }
    // The socket units are wanted and ordered before, never required: the unit must still
    // start where it was installed alone, and the daemon then binds the ports itself.
    for (const std::string key : {"Unit.Wants", "Unit.After"}) {
        ASSERT_EQ(unit[key].size(), 1u) << key;
        const auto units = words(unit[key].front());
        EXPECT_NE(std::ranges::find(units, httpSocketUnit), units.end()) << key;
        EXPECT_NE(std::ranges::find(units, tlsSocketUnit), units.end()) << key;
    }
    EXPECT_TRUE(unit["Unit.Requires"].empty());
    EXPECT_TRUE(unit["Unit.BindsTo"].empty());
}

TEST(ServiceDefinitionsTest, SystemdUnitIsSandboxedButKeepsWhatRunningTheSessionHelperNeeds) {
    auto unit = readUnit(std::string(linuxLayout.daemonServiceDefinitionName));
    const std::map<std::string, std::string> sandbox{
        {"NoNewPrivileges", "yes"},
        {"ProtectSystem", "strict"},
        {"PrivateTmp", "yes"},
        {"PrivateDevices", "yes"},
        {"ProtectKernelTunables", "yes"},
        {"ProtectKernelModules", "yes"},
        {"ProtectControlGroups", "yes"},
        {"RestrictSUIDSGID", "yes"},
        {"LockPersonality", "yes"},
        {"SystemCallArchitectures", "native"},
        {"RestrictNamespaces", "yes"},
        // lvs-helper runs as the user with the user's home as its working folder.
        {"ProtectHome", "read-only"},
    };
    for (const auto& [key, value] : sandbox) {
        EXPECT_EQ(unit["Service." + key], std::vector<std::string>{value}) << key;
    }
    // setuid/setgid/setgroups to the session's user, and signals to the helper it started.
    EXPECT_EQ(words(unit["Service.CapabilityBoundingSet"].at(0)),
              (std::vector<std::string>{"CAP_SETUID", "CAP_SETGID", "CAP_KILL", "CAP_SYS_PTRACE"}));
    // The system bus and the user's bus, the API, and the machine's own addresses.
    EXPECT_EQ(words(unit["Service.RestrictAddressFamilies"].at(0)),
              (std::vector<std::string>{"AF_UNIX", "AF_INET", "AF_INET6", "AF_NETLINK"}));
    // The daemon writes its TLS files beside api-auth.json, and its logs.
    const auto writable = words(unit["Service.ReadWritePaths"].at(0));
    EXPECT_EQ(writable, (std::vector<std::string>{"-" + std::string(linuxLayout.appSupportDirectory),
                                                  "-" + std::string(linuxLayout.logsDirectory)}));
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

    // systemd's own rating of the unit as shipped: 9.6 ("UNSAFE") before the sandbox.
    const auto beyond =
        testing::unitExposureBeyond(distFolder / std::string(linuxLayout.daemonServiceDefinitionName), 30);
    if (!beyond) {
        GTEST_SKIP() << "no systemd-analyze to rate the unit";
    }
    EXPECT_EQ(*beyond, "");
}

TEST(ServiceDefinitionsTest, SocketUnitsOwnTheApiPortsAndNameTheirSocketsForTheDaemon) {
    // The units the installs place and start beside the service.
    EXPECT_EQ(std::vector<std::string>(linuxLayout.daemonSocketDefinitionNames.begin(),
                                       linuxLayout.daemonSocketDefinitionNames.end()),
              (std::vector<std::string>{httpSocketUnit, tlsSocketUnit}));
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
