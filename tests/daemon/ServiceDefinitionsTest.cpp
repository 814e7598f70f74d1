// The daemon's service definitions name the installed daemon and its job exactly as the rest
// of the system does.

#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"

#include <gtest/gtest.h>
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

TEST(ServiceDefinitionsTest, SystemdUnitRunsTheInstalledDaemonAsRootAndRestartsItOnFailure) {
    std::istringstream unit(testing::readFile(distFolder / linuxLayout.daemonServiceDefinitionName));
    std::set<std::string> lines;
    for (std::string line; std::getline(unit, line);) {
        lines.insert(line);
    }
    const std::vector<std::string> expected{"[Service]", "ExecStart=" + installedDaemon(),
                                            "User=root", "Restart=on-failure",
                                            "[Install]", "WantedBy=multi-user.target"};
    for (const auto& line : expected) {
        EXPECT_TRUE(lines.contains(line)) << line;
    }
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
