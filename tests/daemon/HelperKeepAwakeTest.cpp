#include "lumivane/daemon/actions/HelperKeepAwake.h"

#include "FixedSessionSource.h"
#include "StandInHelperFolder.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"
#include "lumivane/session/KeepAwake.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::daemon::actions {
namespace {

using namespace std::chrono_literals;
using testing::FixedSessionSource;
using testing::StandInHelperFolder;
using testing::TemporaryDirectory;
using testing::waitUntil;

// 2026-12-13T21:29:00Z
const auto fixedNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797197340));

// Signal 0 sends nothing: kill only reports whether the pid exists and can be signalled, so true
// means the helper process is still there. stoi throws if pid is not a number.
bool running(const std::string& pid) {
    return ::kill(std::stoi(pid), 0) == 0;
}

// The whole lifecycle against a stand-in helper that records its holds, run as `nobody`.
class HelperKeepAwakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping instead of failing lets an unprivileged run report these tests as skipped.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the helper as another user needs root";
        }
    }

    // "hold <pid> <seconds>" and "release <pid>" lines, in order, with the pids replaced by
    // the order in which the helpers took their holds (1, 2...).
    std::vector<std::string> holdsAndReleases() const {
        std::vector<std::string> pids;
        std::vector<std::string> events;
        // Example: records "hold 4711 -", "release 4711", "hold 4720 3600" become "hold 1 -",
        // "release 1", "hold 2 3600". Each pid maps to its index in pids plus one.
        for (const auto& line : stand.records()) {
            std::istringstream words(line);
            std::string event, pid, seconds;
            words >> event >> pid >> seconds;
            // Record lines other than hold and release are left out. Release lines have no
            // seconds, so no trailing space is added for them.
            if (event != "hold" && event != "release") {
                continue;
            }
            auto known = std::ranges::find(pids, pid);
            if (known == pids.end()) {
                pids.push_back(pid);
                known = pids.end() - 1;
            }
            events.push_back(event + " " + std::to_string(known - pids.begin() + 1) +
                             (seconds.empty() ? "" : " " + seconds));
        }
        return events;
    }

    // Returns the text before the first space of the index-th hold record, which the tests use as
    // that helper's pid. It is empty when fewer holds were recorded.
    std::string heldBy(std::size_t index) const {
        const auto holds = stand.recordsOf("hold");
        return index < holds.size() ? holds[index].substr(0, holds[index].find(' ')) : "";
    }

    TemporaryDirectory directory;
    StandInHelperFolder stand{directory.path()};
    FixedSessionSource sessions{testing::nobodySession("/")};
    SwitchUserLauncher launcher;
    support::ProcessSpawner spawner;
    SessionHelperRunner runner{sessions, launcher, spawner, stand.helper()};
    // The lambda fixes the time HelperKeepAwake reads, so a timed(n) hold ends exactly n seconds
    // after fixedNow. For example, timed(1) ends at 21:29:01Z.
    HelperKeepAwake keepAwake{runner, {}, [] {
                                  return fixedNow;
                              }};
};

TEST_F(HelperKeepAwakeTest, TimedHoldGivesItsEndAndIsNoticedWhenItsTimeIsUp) {
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::timed(1)),
              (KeepAwakeInfo{true, "2026-12-13T21:29:01Z"}));
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{true, "2026-12-13T21:29:01Z"}));
    // waitUntil polls until the one-second hold has run out and is seen as inactive; only then is
    // the release record checked.
    ASSERT_TRUE(waitUntil([&] { return !keepAwake.current().active; }));
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(holdsAndReleases(), (std::vector<std::string>{"hold 1 1", "release 1"}));
}

// Each apply replaces the held helper, and the records show the old helper's release before the
// next hold. heldBy(2) is read before off, so the third helper's pid can be checked as gone
// afterwards.
TEST_F(HelperKeepAwakeTest, ANewHoldStartsOnlyAfterTheOldOneIsReleasedAndOffEndsIt) {
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::indefinite()), (KeepAwakeInfo{true, std::nullopt}));
    // 21:29:00 plus 3600 seconds gives 22:29:00Z.
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::timed(3600)),
              (KeepAwakeInfo{true, "2026-12-13T22:29:00Z"}));
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::indefinite()), (KeepAwakeInfo{true, std::nullopt}));
    const std::string last = heldBy(2);
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::off()), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(holdsAndReleases(), (std::vector<std::string>{"hold 1 -", "release 1", "hold 2 3600",
                                                            "release 2", "hold 3 -", "release 3"}));
    EXPECT_FALSE(running(last));
    // Off with nothing held is no error.
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::off()), (KeepAwakeInfo{false, std::nullopt}));
}

// SIGKILL gives the helper no chance to release, so current() must notice the dead process by
// itself.
TEST_F(HelperKeepAwakeTest, AHelperKilledFromOutsideIsNoticedAtOnce) {
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::indefinite()).has_value());
    ASSERT_EQ(::kill(std::stoi(heldBy(0)), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !keepAwake.current().active; }));
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
}

TEST_F(HelperKeepAwakeTest, TheHoldEndsWithItsSession) {
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::indefinite()).has_value());
    EXPECT_TRUE(keepAwake.current().active);
    // Setting ended makes hasEnded true. The next current() already reports inactive, but the
    // release arrives later, hence the wait on the record count.
    sessions.ended = true;
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_TRUE(waitUntil([&] { return holdsAndReleases().size() == 2; }));
    EXPECT_EQ(holdsAndReleases(), (std::vector<std::string>{"hold 1 -", "release 1"}));
}

TEST_F(HelperKeepAwakeTest, TheHoldEndsAsSoonAsItsSessionIsToldOverThoughNobodyReadsTheState) {
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::indefinite()).has_value());
    const std::string helper = heldBy(0);
    sessions.tellSessionEnded();
    EXPECT_TRUE(waitUntil([&] { return !running(helper); }));
    EXPECT_EQ(holdsAndReleases(), (std::vector<std::string>{"hold 1 -", "release 1"}));

    // A hold replaced or ended takes its watch with it; the hold in place is told.
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::indefinite()).has_value());
    // After these four applies only the fourth hold's watch is still registered, so the second
    // telling ends helper 4 and adds no extra release for the earlier holds.
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::timed(3600)).has_value());
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::off()).has_value());
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::indefinite()).has_value());
    sessions.tellSessionEnded();
    EXPECT_TRUE(waitUntil([&] { return !running(heldBy(3)); }));
    EXPECT_EQ(holdsAndReleases(),
              (std::vector<std::string>{"hold 1 -", "release 1", "hold 2 -", "release 2", "hold 3 3600",
                                        "release 3", "hold 4 -", "release 4"}));
}

TEST_F(HelperKeepAwakeTest, AHelperThatCannotHoldFailsWithItsLastLine) {
    stand.setBehaviour("keepawake", {"stderr org.freedesktop.ScreenSaver.Inhibit failed: Inhibiting is off",
                                     "stderr Failed to create IOPM assertions", "status 1"});
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::timed(30)),
              std::unexpected(ActionError{ActionErrorKind::failed, "Failed to create IOPM assertions"}));
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
}

TEST_F(HelperKeepAwakeTest, AHelperThatWillNotStopIsKilled) {
    // A stop of 200ms bounds the wait for the helper to exit. Because the helper ignores the
    // request to terminate, off must kill it, and running is already false when apply returns.
    HelperKeepAwake impatient{runner, {.stop = 200ms}};
    stand.setBehaviour("keepawake", {"ignore-term"});
    ASSERT_TRUE(impatient.apply(KeepAwakeDurationMode::indefinite()).has_value());
    const std::string pid = heldBy(0);
    EXPECT_EQ(impatient.apply(KeepAwakeDurationMode::off()), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_FALSE(running(pid));
}

TEST_F(HelperKeepAwakeTest, NothingStartsWithoutASession) {
    FixedSessionSource nobodyThere{
        std::unexpected(ActionError{ActionErrorKind::noActiveSession, noActiveSessionMessage})};
    SessionHelperRunner withoutSession(nobodyThere, launcher, spawner, stand.helper());
    HelperKeepAwake control(withoutSession);
    EXPECT_EQ(control.apply(KeepAwakeDurationMode::indefinite()),
              std::unexpected(ActionError{ActionErrorKind::noActiveSession, "No active user session"}));
    EXPECT_EQ(stand.records(), std::vector<std::string>{});
}

TEST_F(HelperKeepAwakeTest, ShutdownEndsTheHoldAndRefusesNewOnes) {
    ASSERT_TRUE(keepAwake.apply(KeepAwakeDurationMode::indefinite()).has_value());
    keepAwake.shutdown();
    // The records are checked without waiting, so shutdown has already released the hold by the
    // time it returns.
    EXPECT_EQ(holdsAndReleases(), (std::vector<std::string>{"hold 1 -", "release 1"}));
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(keepAwake.apply(KeepAwakeDurationMode::indefinite()),
              std::unexpected(ActionError{ActionErrorKind::serviceUnavailable, "The daemon is stopping"}));
}

TEST(KeepAwakeWords, AreTheHelpersOwn) {
    // The daemon's readiness constants must equal those in lumivane::session so that both sides
    // agree on the words.
    EXPECT_EQ(keepAwakeReadyVariable, session::keepAwakeReadyVariable);
    EXPECT_EQ(keepAwakeReadyLine, session::keepAwakeReadyLine);
}

} // namespace
} // namespace lumivane::daemon::actions
