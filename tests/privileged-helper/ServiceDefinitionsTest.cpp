#include "TemporaryDirectory.h"
#include "UnitExposure.h"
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

// The helper runs as root: the unit closes everything it does not need (it reads the bundle,
// writes below the installation's parent, the service definitions, the log and data folders,
// talks over local sockets to polkit and the service manager) and keeps only the capabilities
// that owning and repairing what it installs, and reading a bundle in a closed home folder,
// take.
TEST(ServiceDefinitions, TheServiceRunsSandboxedWithOnlyWhatTheHelperNeeds) {
    const auto unit = read(linuxLayout.helperServiceUnitName);
    const fs::path installParent = fs::path(std::string(linuxLayout.installDirectory)).parent_path();
    const fs::path logs(std::string(linuxLayout.logsDirectory));
    const fs::path data(std::string(linuxLayout.appSupportDirectory));
    ASSERT_EQ(logs.parent_path(), "/var/log");
    ASSERT_EQ(data.parent_path(), "/etc");
    ASSERT_EQ(fs::path(std::string(linuxLayout.privilegedHelperToolsDirectory)).parent_path(), installParent);

    for (const std::string& line : {
             std::string("NoNewPrivileges=yes"),
             std::string("ProtectSystem=strict"),
             // The installation's parent may not exist yet when the helper starts.
             "ReadWritePaths=-" + installParent.parent_path().string() + " -" +
                 std::string(linuxLayout.serviceDefinitionsDirectory),
             "LogsDirectory=" + logs.filename().string(),
             "ConfigurationDirectory=" + data.filename().string(),
             std::string("ProtectHome=read-only"),
             std::string("PrivateTmp=yes"),
             std::string("RestrictAddressFamilies=AF_UNIX"),
             std::string("CapabilityBoundingSet=CAP_CHOWN CAP_FOWNER CAP_DAC_READ_SEARCH"),
             std::string("RestrictSUIDSGID=yes"),
         }) {
        EXPECT_TRUE(hasLine(unit, line)) << line;
    }

    // systemd's own rating of the unit as shipped: 9.6 ("UNSAFE") before the sandbox.
    const auto beyond =
        testing::unitExposureBeyond(dist / std::string(linuxLayout.helperServiceUnitName), 20);
    if (!beyond) {
        GTEST_SKIP() << "no systemd-analyze to rate the unit";
    }
    EXPECT_EQ(*beyond, "");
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

// An install from a user's bundle asks an administrator every time, and tells them which
// bundle and whose: polkit fills in $(bundle) and $(owner) from the details of the check.
TEST(ServiceDefinitions, ThePolicyAsksAnAdministratorEveryTimeForAUsersBundleAndNamesIt) {
    const auto policy = read(fs::path(std::string(linuxLayout.helperPolicyFile)).filename().string());
    const auto start = policy.find(
        "<action id=\"" + std::string(PrivilegedHelperIdentifiers::usersBundleInstallAction) + "\">");
    ASSERT_NE(start, std::string::npos);
    const auto action = policy.substr(start, policy.find("</action>", start) - start);

    EXPECT_NE(action.find("<allow_any>auth_admin</allow_any>"), std::string::npos);
    EXPECT_NE(action.find("<allow_inactive>auth_admin</allow_inactive>"), std::string::npos);
    EXPECT_NE(action.find("<allow_active>auth_admin</allow_active>"), std::string::npos) << "never kept";
    const auto message = action.substr(action.find("<message>"));
    EXPECT_NE(message.find("$(bundle)"), std::string::npos) << message;
    EXPECT_NE(message.find("$(owner)"), std::string::npos) << message;
}

} // namespace
} // namespace lumivane
