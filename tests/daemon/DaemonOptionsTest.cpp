#include "lumivane/daemon/DaemonOptions.h"

#include "lumivane/Constants.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <tuple>

namespace lumivane::daemon {
namespace {

TEST(DaemonOptionsTest, WithoutArgumentsListensOnEveryInterfaceAtTheApiPortAndLogsToTheSystemFolder) {
    ::unsetenv("RUNTIME_DIRECTORY");
    ::unsetenv("LOGS_DIRECTORY");
    ::unsetenv("STATE_DIRECTORY");
    const auto options = parseDaemonOptions({});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->listenAddress, "0.0.0.0");
    EXPECT_EQ(options->port, 5154);
    EXPECT_EQ(options->logsDirectory, Paths::logsDirectory());
    EXPECT_EQ(options->tlsPort, 5155);
    EXPECT_EQ(options->dataDirectory, Paths::configDirectory());
    EXPECT_EQ(options->localSocket, "/run/lumivane-server/local.sock");
    EXPECT_EQ(options->requestTimeout, std::chrono::seconds(10));
    EXPECT_EQ(options->actionsSocket, "");
}

// systemd names the folders it made for the unit's RuntimeDirectory=, LogsDirectory= and
// StateDirectory=.
TEST(DaemonOptionsTest, WithoutArgumentsTakesTheFoldersTheServiceManagerNames) {
    struct Case {
        const char* runtime;
        const char* logs;
        const char* state;
        std::filesystem::path socket;
        std::filesystem::path logsFolder;
        std::filesystem::path dataFolder;
    };
    const std::vector<Case> cases{
        {"/scratch/run/lvs", "/scratch/log/lvs", "/scratch/lib/lvs", "/scratch/run/lvs/local.sock",
         "/scratch/log/lvs", "/scratch/lib/lvs"},
        {"/scratch/run/a:/scratch/run/b", "/scratch/log/a:/scratch/log/b", "/scratch/lib/a:/scratch/lib/b",
         "/scratch/run/a/local.sock", "/scratch/log/a", "/scratch/lib/a"},
        // Not a folder systemd names: the system's own places.
        {"relative", "", "lib", "/run/lumivane-server/local.sock", Paths::logsDirectory(),
         Paths::configDirectory()},
    };
    for (const auto& [runtime, logs, state, socket, logsFolder, dataFolder] : cases) {
        ::setenv("RUNTIME_DIRECTORY", runtime, 1);
        ::setenv("LOGS_DIRECTORY", logs, 1);
        ::setenv("STATE_DIRECTORY", state, 1);
        const auto options = parseDaemonOptions({});
        ASSERT_TRUE(options);
        EXPECT_EQ(options->localSocket, socket) << runtime;
        EXPECT_EQ(options->logsDirectory, logsFolder) << logs;
        EXPECT_EQ(options->dataDirectory, dataFolder) << state;
        // The command line still has the last word.
        const auto given = parseDaemonOptions(std::vector<std::string>{"--logs-dir", "/given"});
        ASSERT_TRUE(given);
        EXPECT_EQ(given->logsDirectory, "/given");
    }
    ::unsetenv("RUNTIME_DIRECTORY");
    ::unsetenv("LOGS_DIRECTORY");
    ::unsetenv("STATE_DIRECTORY");
}

TEST(DaemonOptionsTest, TakesEachOptionOnce) {
    const std::vector<std::string> arguments{
        "--port",         "0",           "--logs-dir",       "logs here",   "--listen",          "::1",
        "--tls-port",     "6000",        "--data-dir",       "data here",   "--request-timeout", "2",
        "--local-socket", "socket here", "--actions-socket", "actions here"};
    const auto options = parseDaemonOptions(arguments);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(*options, (DaemonOptions{.listenAddress = "::1",
                                       .port = 0,
                                       .tlsPort = 6000,
                                       .dataDirectory = "data here",
                                       .logsDirectory = "logs here",
                                       .localSocket = "socket here",
                                       .requestTimeout = std::chrono::seconds(2),
                                       .actionsSocket = "actions here"}));
}

TEST(DaemonOptionsTest, RejectsWhatItCannotUse) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--verbose"}, "unknown argument: --verbose"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "65536"}, "--port needs a number from 0 to 65535: 65536"},
        {{"--port", "-1"}, "--port needs a number from 0 to 65535: -1"},
        {{"--port", "80x"}, "--port needs a number from 0 to 65535: 80x"},
        {{"--port", ""}, "--port needs a number from 0 to 65535: "},
        {{"--listen", ""}, "--listen needs an address"},
        {{"--logs-dir", ""}, "--logs-dir needs a folder"},
        {{"--port", "1", "--port", "2"}, "--port given twice"},
        {{"--tls-port", "x"}, "--tls-port needs a number from 0 to 65535: x"},
        {{"--data-dir", ""}, "--data-dir needs a folder"},
        {{"--local-socket", ""}, "--local-socket needs a path"},
        {{"--actions-socket", ""}, "--actions-socket needs a path"},
        {{"--request-timeout", "0"}, "--request-timeout needs a number of seconds from 1 to 3600: 0"},
        {{"--request-timeout", "3601"}, "--request-timeout needs a number of seconds from 1 to 3600: 3601"},
    };
    for (const auto& [arguments, error] : cases) {
        const auto options = parseDaemonOptions(arguments);
        ASSERT_FALSE(options) << arguments.front();
        EXPECT_EQ(options.error(), error);
    }
}

} // namespace
} // namespace lumivane::daemon
