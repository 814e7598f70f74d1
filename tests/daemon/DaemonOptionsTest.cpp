#include "lumivane/daemon/DaemonOptions.h"

#include "lumivane/Constants.h"

#include <gtest/gtest.h>

namespace lumivane::daemon {
namespace {

TEST(DaemonOptionsTest, WithoutArgumentsListensOnEveryInterfaceAtTheApiPortAndLogsToTheSystemFolder) {
    const auto options = parseDaemonOptions({});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->listenAddress, "0.0.0.0");
    EXPECT_EQ(options->port, 5154);
    EXPECT_EQ(options->logsDirectory, Paths::logsDirectory());
}

TEST(DaemonOptionsTest, TakesEachOptionOnce) {
    const std::vector<std::string> arguments{"--port", "0", "--logs-dir", "logs here", "--listen", "::1"};
    const auto options = parseDaemonOptions(arguments);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(*options, (DaemonOptions{.listenAddress = "::1", .port = 0, .logsDirectory = "logs here"}));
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
    };
    for (const auto& [arguments, error] : cases) {
        const auto options = parseDaemonOptions(arguments);
        ASSERT_FALSE(options) << arguments.front();
        EXPECT_EQ(options.error(), error);
    }
}

} // namespace
} // namespace lumivane::daemon
