#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"

#include <gtest/gtest.h>

// The helper's units and polkit action, as shipped, must name what the code uses.
namespace lumivane {
namespace {

namespace fs = std::filesystem;

const fs::path dist = LVS_PRIVILEGED_HELPER_DIST_DIR;

std::string read(std::string_view name) {
    const fs::path path = dist / std::string(name);
    EXPECT_TRUE(fs::exists(path)) << path;
    return testing::readFile(path);
}

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(ServiceDefinitions, TheSocketUnitListensAtTheLayoutsSocketForEveryLocalUser) {
    const auto unit = read(linuxLayout.helperSocketUnitName);

    EXPECT_TRUE(hasLine(unit, "ListenStream=" + std::string(linuxLayout.helperSocketPath))) << unit;
    EXPECT_TRUE(hasLine(unit, "SocketUser=root")) << unit;
    EXPECT_TRUE(hasLine(unit, "SocketMode=0666")) << unit;
    EXPECT_TRUE(hasLine(unit, "Accept=no")) << unit;
    EXPECT_TRUE(hasLine(unit, "WantedBy=sockets.target")) << unit;
}

TEST(ServiceDefinitions, TheServiceRunsTheInstalledHelperOnDemandOnly) {
    const auto unit = read(linuxLayout.helperServiceUnitName);

    EXPECT_TRUE(hasLine(unit, "ExecStart=" + std::string(linuxLayout.privilegedHelperToolsDirectory) + "/" +
                                  std::string(PrivilegedHelperIdentifiers::helperBinaryName)))
        << unit;
    EXPECT_TRUE(hasLine(unit, "Requires=" + std::string(linuxLayout.helperSocketUnitName))) << unit;
    EXPECT_TRUE(hasLine(unit, "User=root")) << unit;
    EXPECT_EQ(unit.find("[Install]"), std::string::npos) << "started by its socket, never enabled itself";
}

TEST(ServiceDefinitions, ThePolicyDeclaresTheActionWithAdministratorDefaults) {
    const auto policy = read(fs::path(std::string(linuxLayout.helperPolicyFile)).filename().string());

    EXPECT_NE(
        policy.find("<action id=\"" + std::string(PrivilegedHelperIdentifiers::authorizationAction) + "\">"),
        std::string::npos);
    EXPECT_NE(policy.find("<allow_any>auth_admin</allow_any>"), std::string::npos);
    EXPECT_NE(policy.find("<allow_inactive>auth_admin</allow_inactive>"), std::string::npos);
    EXPECT_NE(policy.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
}

} // namespace
} // namespace lumivane
