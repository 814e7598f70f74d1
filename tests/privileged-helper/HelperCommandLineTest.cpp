#include "lumivane/privileged/HelperCommandLine.h"

#include <gtest/gtest.h>

namespace lumivane::privileged {
namespace {

using Arguments = std::vector<std::string>;

TEST(HelperCommandLine, TakesNoOptionsOrAbsolutePathsForEach) {
    EXPECT_EQ(parseHelperCommandLine(Arguments{}), HelperCommandLine{});
    EXPECT_EQ(parseHelperCommandLine(Arguments{"--root", "/scratch", "--socket", "/scratch/helper.sock",
                                               "--service-control-tool", "/scratch/systemctl"}),
              (HelperCommandLine{"/scratch/helper.sock", "/scratch", "/scratch/systemctl"}));
}

TEST(HelperCommandLine, RejectsAnythingElse) {
    const std::vector<std::pair<Arguments, std::string>> cases{
        {{"--authorizer", "allow-all-for-tests"}, "unknown argument: --authorizer"},
        {{"--socket"}, "--socket needs a value"},
        {{"--root", "relative/folder"}, "--root needs an absolute path"},
        {{"--socket", "/a", "--socket", "/b"}, "--socket given twice"},
        {{"extra"}, "unknown argument: extra"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto parsed = parseHelperCommandLine(arguments);
        ASSERT_FALSE(parsed.has_value()) << arguments.front();
        EXPECT_EQ(parsed.error(), message);
    }
}

} // namespace
} // namespace lumivane::privileged
