/*
 * Checks three text helpers of the actions code: a UTC end time some seconds after a given moment,
 * the last line of a tool's output with text in it, and the environment a session helper is
 * started with.
 */
#include "lumivane/daemon/actions/HelperKeepAwake.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"
#include "lumivane/daemon/actions/ToolOutput.h"

#include <gtest/gtest.h>
#include <limits>

namespace lumivane::daemon::actions {
namespace {

TEST(Iso8601UtcAfter, GivesTheEndInUtcToTheSecondAndStopsAtTheYear9999) {
    // The moment lies 750 ms past a whole second, so the zero-second case shows the fraction is
    // dropped rather than rounded up.
    const std::chrono::system_clock::time_point now{std::chrono::milliseconds(1797197340'750)};
    EXPECT_EQ(iso8601UtcAfter(now, 0), "2026-12-13T21:29:00Z");
    EXPECT_EQ(iso8601UtcAfter(now, 90), "2026-12-13T21:30:30Z");
    EXPECT_EQ(iso8601UtcAfter(now, 86400 * 19), "2027-01-01T21:29:00Z");
    // The largest int64 count of seconds gives the last second of the year 9999 instead of an
    // overflowed or malformed time.
    EXPECT_EQ(iso8601UtcAfter(now, std::numeric_limits<std::int64_t>::max()), "9999-12-31T23:59:59Z");
}

TEST(LastLineOf, TakesTheLastLineWithTextBlankingControlsAndBoundingIt) {
    EXPECT_EQ(lastLineOf("first\nsecond\n\n  \n"), "second");
    EXPECT_EQ(lastLineOf("only"), "only");
    // The tab and the escape byte each become a space, and the trailing carriage return is
    // dropped.
    EXPECT_EQ(lastLineOf("a\tb\x1b[31m\r\n"), "a b [31m");
    EXPECT_EQ(lastLineOf(" \n\n"), "");
    // A 1000-character line comes back cut to 300 characters.
    EXPECT_EQ(lastLineOf(std::string(1000, 'x')).size(), 300U);
}

// The order holds: home, user and login name from the session's user, a fixed PATH, then the
// session's own variables as given, then the extra ones last.
TEST(HelperEnvironment, IsTheUsersBasicsThenTheSessionsThenTheExtra) {
    ActiveSession session{.id = "4",
                          .user = {.uid = 1000, .gid = 1000, .name = "alice", .home = "/home/alice"},
                          .environment = {"XDG_SESSION_ID=4", "WAYLAND_DISPLAY=wayland-0"}};
    EXPECT_EQ(helperEnvironment(session, {"LVS_NOTIFY_READY=1"}),
              (std::vector<std::string>{"HOME=/home/alice", "USER=alice", "LOGNAME=alice",
                                        "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_SESSION_ID=4",
                                        "WAYLAND_DISPLAY=wayland-0", "LVS_NOTIFY_READY=1"}));
}

} // namespace
} // namespace lumivane::daemon::actions
