/*
 * Pins the shared constants and the paths each platform layout produces. LayoutPaths wraps a
 * PlatformLayout and reads LVS_CONFIG_DIR, XDG_CONFIG_HOME and TZ when a path is asked for. The
 * tests set those variables through EnvironmentOverride objects, scoped so that later checks see a
 * different environment. The same set of locations is checked for the macOS and Linux layouts, and
 * the worker log name is checked to follow the local date.
 */
#include "lumivane/Constants.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using testing::EnvironmentOverride;

// Builds a time point from local calendar fields through mktime, so the result depends on TZ.
// tm_isdst = -1 lets mktime decide about daylight saving, and tzset picks up a TZ value an
// override has just changed. With TZ=EST5, for example, 2025-01-31 23:30 local is 04:30 UTC on 1
// February.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    ::tzset();
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

TEST(Constants, NamesEveryDeliverableAgreesOn) {
    EXPECT_EQ(AppConstants::version, "2.0.0");
    EXPECT_EQ(AppConstants::port, 5154);
    EXPECT_EQ(AppConstants::tlsPort, 5155);
    EXPECT_EQ(AppConstants::mdnsServiceType, "_lvs._tcp");
    EXPECT_EQ(LaunchdIdentifiers::daemonLabel, "kestrin.lumivane-server");
    // This compares addresses, so hostLayout must return the linuxLayout object itself and not a
    // copy.
    EXPECT_EQ(&hostLayout(), &linuxLayout);
}

// One row per layout, giving the layout under test and the path each accessor should return for a
// fixed day and home directory.
struct LayoutCase {
    const PlatformLayout* layout;
    const char* configDirectory;
    const char* logFile;
    const char* settingsFile;
    const char* localChannelSocket;
};

class LayoutPathsTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutPathsTest, ComputesTheLocationsOfItsLayout) {
    const auto& expected = GetParam();
    // Clearing both directory variables makes the layout defaults apply. Fixing TZ to UTC keeps
    // the log file date from depending on the machine's zone.
    EnvironmentOverride noConfig("LVS_CONFIG_DIR", std::nullopt);
    EnvironmentOverride noXdg("XDG_CONFIG_HOME", std::nullopt);
    EnvironmentOverride zone("TZ", "UTC");
    const LayoutPaths paths(*expected.layout);

    EXPECT_EQ(paths.configDirectory(), expected.configDirectory);
    EXPECT_EQ(paths.apiAuthFile(), std::filesystem::path(expected.configDirectory) / "api-auth.json");
    // Under UTC, 23:30 on 31 January stays on that date, which gives worker-20250131.log.
    EXPECT_EQ(paths.workerLogFile(localTime(2025, 1, 31, 23, 30)), expected.logFile);
    EXPECT_EQ(paths.userSettingsFile("/home/ann"), expected.settingsFile);
    EXPECT_EQ(paths.tlsFingerprintFile(), std::filesystem::path(expected.configDirectory) / "tls-fingerprint.txt");
    EXPECT_EQ(paths.localChannelSocket(), expected.localChannelSocket);
}

INSTANTIATE_TEST_SUITE_P(
    BothPlatforms, LayoutPathsTest,
    ::testing::Values(LayoutCase{&macOSLayout, "/Library/Application Support/Lumivane Server",
                                 "/Library/Logs/Lumivane Server/worker-20250131.log",
                                 "/home/ann/Library/Application Support/Lumivane Server/user-settings.json",
                                 "/var/run/lumivane-server/local.sock"},
                      LayoutCase{&linuxLayout, "/etc/lumivane-server",
                                 "/var/log/lumivane-server/worker-20250131.log",
                                 "/home/ann/.config/lumivane-server/user-settings.json",
                                 "/run/lumivane-server/local.sock"}));

TEST(Paths, ConfigDirectoryFollowsTheEnvironmentOnEveryCall) {
    const LayoutPaths paths(macOSLayout);
    {
        // An empty LVS_CONFIG_DIR counts as unset, so the layout default is used.
        EnvironmentOverride empty("LVS_CONFIG_DIR", "");
        EXPECT_EQ(paths.configDirectory(), "/Library/Application Support/Lumivane Server");
    }
    // The override moves only the config directory; the logs and user settings directories keep
    // their layout values.
    EnvironmentOverride moved("LVS_CONFIG_DIR", "/tmp/x");
    EXPECT_EQ(paths.apiAuthFile(), "/tmp/x/api-auth.json");
    EXPECT_EQ(paths.logsDirectory(), "/Library/Logs/Lumivane Server");
    EXPECT_EQ(paths.userSettingsDirectory("/Users/ann"),
              "/Users/ann/Library/Application Support/Lumivane Server");
    // A relative value is used as it stands and is not made absolute.
    EnvironmentOverride relative("LVS_CONFIG_DIR", "relative/dir");
    EXPECT_EQ(paths.configDirectory(), "relative/dir");
}

TEST(Paths, LinuxUserSettingsFollowAnAbsoluteXdgConfigHomeOnly) {
    const LayoutPaths paths(linuxLayout);
    {
        // An absolute XDG_CONFIG_HOME replaces home/.config as the base of the settings directory.
        EnvironmentOverride xdg("XDG_CONFIG_HOME", "/srv/config");
        EXPECT_EQ(paths.userSettingsFile("/home/ann"), "/srv/config/lumivane-server/user-settings.json");
    }
    // A relative XDG_CONFIG_HOME is ignored, and the home-based default applies.
    EnvironmentOverride relative("XDG_CONFIG_HOME", "config");
    EXPECT_EQ(paths.userSettingsFile("/home/ann"), "/home/ann/.config/lumivane-server/user-settings.json");
}

TEST(Paths, WorkerLogFileChangesAtLocalMidnightNotUtcMidnight) {
    // UTC-5 all year: 23:30 local is already the next day in UTC.
    EnvironmentOverride zone("TZ", "EST5");
    EXPECT_EQ(Paths::workerLogFileName(localTime(2025, 1, 31, 23, 30)), "worker-20250131.log");
    // One hour later it is 00:30 local on 1 February, so the name moves to 20250201.
    EXPECT_EQ(Paths::workerLogFileName(localTime(2025, 1, 31, 23, 30) + std::chrono::hours(1)),
              "worker-20250201.log");
    // The time zone is read on every call.
    const auto moment = localTime(2025, 1, 31, 23, 30);
    EnvironmentOverride east("TZ", "JST-9");
    EXPECT_EQ(Paths::workerLogFileName(moment), "worker-20250201.log");
}

TEST(Paths, EnsureDaemonDirectoriesTriesTheLogsFolderEvenWhenTheConfigFolderFails) {
    testing::TemporaryDirectory root;
    // A regular file named blocker makes any directory beneath it impossible to create, which
    // forces the config step to fail.
    testing::writeFile(root / "blocker", "a file where a folder should go");
    const std::string logs = (root / "logs" / "nested").string();
    PlatformLayout layout = linuxLayout;
    layout.logsDirectory = logs;
    const LayoutPaths paths(layout);

    EnvironmentOverride blocked("LVS_CONFIG_DIR", (root / "blocker" / "config").string());
    // The call reports false because the config step failed, yet the logs directory, including its
    // missing parent, is still created.
    EXPECT_FALSE(paths.ensureDaemonDirectoriesExist());
    EXPECT_TRUE(std::filesystem::is_directory(logs));

    // With a config path that can be created, both steps succeed and the call returns true.
    EnvironmentOverride free("LVS_CONFIG_DIR", (root / "config").string());
    EXPECT_TRUE(paths.ensureDaemonDirectoriesExist());
    EXPECT_TRUE(std::filesystem::is_directory(root / "config"));
}

} // namespace
} // namespace lumivane
