/*
 * Checks parseHelperCommandLine, which turns the helper's arguments into a HelperCommandLine or
 * into one error message. An empty list gives the defaults, --root, --socket and
 * --service-control-tool each take an absolute path, and --exit-when-idle takes whole seconds.
 */
#include "lumivane/privileged/HelperCommandLine.h"

#include <gtest/gtest.h>

namespace lumivane::privileged {
namespace {

using Arguments = std::vector<std::string>;

TEST(HelperCommandLine, TakesNoOptionsOrAbsolutePathsForEach) {
    EXPECT_EQ(parseHelperCommandLine(Arguments{}), HelperCommandLine{});
    // The expected struct is built positionally as socket, root and tool, so the options' order on
    // the command line does not decide which field each value lands in.
    EXPECT_EQ(parseHelperCommandLine(Arguments{"--root", "/scratch", "--socket", "/scratch/helper.sock",
                                               "--service-control-tool", "/scratch/systemctl"}),
              (HelperCommandLine{"/scratch/helper.sock", "/scratch", "/scratch/systemctl"}));
    // The value becomes a std::chrono::seconds in exitWhenIdleFor, so 2 gives two seconds, and
    // every other field keeps its default.
    EXPECT_EQ(parseHelperCommandLine(Arguments{"--exit-when-idle", "2"}),
              (HelperCommandLine{.exitWhenIdleFor = std::chrono::seconds(2)}));
}

TEST(HelperCommandLine, RejectsAnythingElse) {
    const std::vector<std::pair<Arguments, std::string>> cases{
        {{"--authorizer", "allow-all-for-tests"}, "unknown argument: --authorizer"},
        {{"--socket"}, "--socket needs a value"},
        {{"--root", "relative/folder"}, "--root needs an absolute path"},
        {{"--socket", "/a", "--socket", "/b"}, "--socket given twice"},
        {{"extra"}, "unknown argument: extra"},
        {{"--exit-when-idle", "0"}, "--exit-when-idle needs a number of seconds from 1 to 3600: 0"},
        {{"--exit-when-idle", "3601"}, "--exit-when-idle needs a number of seconds from 1 to 3600: 3601"},
        {{"--exit-when-idle", "2s"}, "--exit-when-idle needs a number of seconds from 1 to 3600: 2s"},
        {{"--exit-when-idle"}, "--exit-when-idle needs a value"},
        {{"--exit-when-idle", "5", "--exit-when-idle", "5"}, "--exit-when-idle given twice"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto parsed = parseHelperCommandLine(arguments);
        // Every case must fail; streaming the first argument makes a failed assertion name the
        // case.
        ASSERT_FALSE(parsed.has_value()) << arguments.front();
        // Messages are compared whole, so the allowed range of 1 to 3600 and the echoed value, as
        // with 0, 3601 and 2s, are part of what is checked.
        EXPECT_EQ(parsed.error(), message);
    }
}

} // namespace
} // namespace lumivane::privileged
