/*
 * Tests ScheduledPowerControl against a power backend and a user session that record each call, so
 * a test can compare the exact order of checks, schedules, cancels and performs the control
 * issued. A zero delay acts at once. A later request is checked, offered to the system's schedule
 * and kept as pending, and a newer request replaces it. The control's own timer performs what the
 * system does not hold and reports failures through the line callback the fixture collects. The
 * last test covers what a new control finds already on the system's schedule.
 */
#include "lumivane/daemon/actions/ScheduledPowerControl.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <mutex>

namespace lumivane::daemon::actions {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// Records what it is asked, as text; answers with chosen results.
class RecordingPowerBackend : public PowerBackend {
public:
    // A default-constructed ActionResult<> holds a value, so every check passes until a test sets
    // an error.
    ActionResult<> checkAvailable(PowerAction action) override {
        note("check " + name(action));
        return availability;
    }
    ActionResult<> perform(PowerAction action) override {
        note("perform " + name(action));
        return performance;
    }
    // The due time is ignored. Returning false says the system holds no schedule, which makes the
    // control wait on its own timer (see WithoutASystemScheduleShutdownWaitsOnTheTimer).
    ActionResult<bool> scheduleShutdown(PowerAction action, std::chrono::system_clock::time_point) override {
        note("schedule " + name(action));
        return hasSystemSchedule;
    }
    ActionResult<> cancelScheduledShutdown() override {
        note("cancel schedule");
        return cancellation;
    }
    // Not noted in calls(), so building a control, which reads this, leaves the recorded calls
    // empty.
    ActionResult<std::optional<PendingPowerAction>> scheduledShutdown() override { return onSchedule; }

    // Returns a copy taken under the lock, because the control's timer thread may note a perform
    // while the test thread reads.
    std::vector<std::string> calls() {
        std::lock_guard guard(lock);
        return calls_;
    }

    ActionResult<> availability;
    ActionResult<> performance;
    bool hasSystemSchedule = true;
    ActionResult<> cancellation;
    ActionResult<std::optional<PendingPowerAction>> onSchedule = std::nullopt;

private:
    static std::string name(PowerAction action) { return std::string(PowerActions::rawValue(action)); }
    void note(const std::string& call) {
        std::lock_guard guard(lock);
        calls_.push_back(call);
    }
    std::mutex lock;
    std::vector<std::string> calls_;
};

// Counts lock requests in an atomic, since the timer thread increments it while the test polls it.
class RecordingSession : public UserSessionActions {
public:
    ActionResult<> lockScreen() override {
        ++locks;
        return {};
    }
    ActionResult<> pressMediaKey(MediaKey) override { return {}; }
    std::atomic<int> locks{0};
};

class ScheduledPowerControlTest : public ::testing::Test {
protected:
    // Declared before power, so the backend, session and log outlive the control and its timer
    // thread.
    RecordingPowerBackend backend;
    RecordingSession session;
    std::vector<std::string> logged;
    std::mutex logLock;
    ScheduledPowerControl power{backend, session, [this](const std::string& line) {
                                    std::lock_guard guard(logLock);
                                    logged.push_back(line);
                                }};
};

TEST_F(ScheduledPowerControlTest, NoDelayActsAtOnceAndLockGoesToTheSession) {
    // An empty optional means nothing was left pending. The immediate sleep is performed with no
    // availability check, and the lock reaches the session, never the backend.
    EXPECT_EQ(power.request(PowerAction::sleep, 0s), std::nullopt);
    EXPECT_EQ(power.request(PowerAction::lock, 0s), std::nullopt);
    EXPECT_EQ(backend.calls(), std::vector<std::string>{"perform sleep"});
    EXPECT_EQ(session.locks, 1);
    EXPECT_EQ(power.pending(), std::nullopt);

    // A failure of perform comes back from request unchanged.
    backend.performance =
        std::unexpected(ActionError{ActionErrorKind::notAvailable, "Sleep is not permitted"});
    EXPECT_EQ(power.request(PowerAction::sleep, 0s),
              std::unexpected(ActionError{ActionErrorKind::notAvailable, "Sleep is not permitted"}));
}

TEST_F(ScheduledPowerControlTest, ALaterShutdownGoesToTheSystemsScheduleAndCancelWithdrawsIt) {
    const auto before = std::chrono::system_clock::now();
    // The delay is added to a clock reading taken during the call, so dueAt lies between before +
    // 600s and a reading taken afterwards + 600s.
    const auto scheduled = power.request(PowerAction::shutdown, 600s);
    ASSERT_TRUE(scheduled.has_value() && scheduled->has_value());
    EXPECT_EQ((*scheduled)->action, PowerAction::shutdown);
    EXPECT_GE((*scheduled)->dueAt, before + 600s);
    EXPECT_LE((*scheduled)->dueAt, std::chrono::system_clock::now() + 600s);
    EXPECT_EQ(power.pending(), *scheduled);

    // Only the first cancel finds something, so the backend sees a single cancel.
    EXPECT_EQ(power.cancel(), true);
    EXPECT_EQ(power.pending(), std::nullopt);
    EXPECT_EQ(power.cancel(), false) << "nothing left to withdraw";
    EXPECT_EQ(backend.calls(),
              (std::vector<std::string>{"check shutdown", "schedule shutdown", "cancel schedule"}));
}

TEST_F(ScheduledPowerControlTest, ALaterRequestReplacesThePendingOne) {
    ASSERT_TRUE(power.request(PowerAction::reboot, 600s).has_value());
    // Sleep waits on the timer: the system's schedule is withdrawn first.
    const auto sleep = power.request(PowerAction::sleep, 3600s);
    ASSERT_TRUE(sleep.has_value());
    EXPECT_EQ(power.pending()->action, PowerAction::sleep);
    ASSERT_TRUE(power.request(PowerAction::lock, 1800s).has_value());
    EXPECT_EQ(power.pending()->action, PowerAction::lock);
    // Reboot is checked and scheduled. Sleep is checked, then the system's reboot is withdrawn.
    // The timed lock adds no backend call at all, because nothing is left on the system's schedule
    // to withdraw.
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"check reboot", "schedule reboot", "check sleep",
                                                         "cancel schedule"}));
    EXPECT_EQ(power.cancel(), true);
    // Cancelled before its 1800 s ran out, so the session never locked.
    EXPECT_EQ(session.locks, 0);
}

TEST_F(ScheduledPowerControlTest, TheTimerActsWhenDueAndLogsAFailure) {
    ASSERT_TRUE(power.request(PowerAction::lock, 1s).has_value());
    EXPECT_TRUE(waitUntil([&] { return session.locks == 1; }));
    EXPECT_EQ(power.pending(), std::nullopt);

    // Hibernate is still checked against the default availability, so the request succeeds and the
    // failure appears only when the timer performs it.
    backend.performance = std::unexpected(ActionError{ActionErrorKind::failed, "logind refused: busy"});
    ASSERT_TRUE(power.request(PowerAction::hibernate, 1s).has_value());
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard guard(logLock);
        return !logged.empty();
    }));
    // The log line is "Scheduled <action> failed: <message>", and a failed action is not left
    // pending.
    EXPECT_EQ(logged, std::vector<std::string>{"Scheduled hibernate failed: logind refused: busy"});
    EXPECT_EQ(power.pending(), std::nullopt);
}

TEST_F(ScheduledPowerControlTest, WithoutASystemScheduleShutdownWaitsOnTheTimer) {
    backend.hasSystemSchedule = false;
    ASSERT_TRUE(power.request(PowerAction::shutdown, 1s).has_value());
    // The third call is the timer's perform, about one second after the request.
    EXPECT_TRUE(waitUntil([&] { return backend.calls().size() == 3; }));
    EXPECT_EQ(backend.calls(),
              (std::vector<std::string>{"check shutdown", "schedule shutdown", "perform shutdown"}));
}

TEST_F(ScheduledPowerControlTest, WhatCannotBeDoneIsRefusedWhenAsked) {
    backend.availability =
        std::unexpected(ActionError{ActionErrorKind::notAvailable, "Hibernation is not available"});
    // An unavailable action is refused at request time with the backend's error, and nothing
    // becomes pending.
    EXPECT_EQ(power.request(PowerAction::hibernate, 60s),
              std::unexpected(ActionError{ActionErrorKind::notAvailable, "Hibernation is not available"}));
    EXPECT_EQ(power.pending(), std::nullopt);
}

TEST_F(ScheduledPowerControlTest, AHugeDelayNeitherOverflowsNorActs) {
    // Adding seconds::max to the current time would overflow. The due time still comes out later
    // than 60 years ahead, and no action fires.
    const auto scheduled = power.request(PowerAction::sleep, std::chrono::seconds::max());
    ASSERT_TRUE(scheduled.has_value() && scheduled->has_value());
    EXPECT_GT((*scheduled)->dueAt, std::chrono::system_clock::now() + std::chrono::years(60));
    EXPECT_EQ(power.pending(), *scheduled);
}

TEST_F(ScheduledPowerControlTest, ShutdownWithdrawsThePendingActionAndTakesNoNewOne) {
    ASSERT_TRUE(power.request(PowerAction::shutdown, 600s).has_value());
    power.shutdown();
    EXPECT_EQ(power.pending(), std::nullopt);
    EXPECT_EQ(backend.calls().back(), "cancel schedule");
    // After shutdown, requests are refused with serviceUnavailable.
    EXPECT_EQ(power.request(PowerAction::sleep, 60s).error().kind, ActionErrorKind::serviceUnavailable);
}

TEST_F(ScheduledPowerControlTest, WhatIsOnTheSystemsScheduleAtTheStartIsPendingAndTheStopLeavesIt) {
    // As a daemon restarted after it was killed finds the reboot it had asked for.
    const PendingPowerAction reboot{PowerAction::reboot, std::chrono::system_clock::now() + 600s};
    backend.onSchedule = reboot;
    ScheduledPowerControl restarted(backend, session);
    EXPECT_EQ(restarted.pending(), reboot);
    restarted.shutdown();
    // A schedule found at construction is pending, but shutdown leaves it on the system. Only a
    // request made by this control would be withdrawn.
    EXPECT_EQ(backend.calls(), std::vector<std::string>{}) << "it may be an administrator's";

    ScheduledPowerControl again(backend, session);
    // An explicit cancel does withdraw the found schedule.
    EXPECT_EQ(again.cancel(), true);
    EXPECT_EQ(backend.calls(), std::vector<std::string>{"cancel schedule"});

    // Nothing, a time gone by or no answer: nothing pending.
    for (const ActionResult<std::optional<PendingPowerAction>>& found :
         {ActionResult<std::optional<PendingPowerAction>>(std::nullopt),
          ActionResult<std::optional<PendingPowerAction>>(
              PendingPowerAction{PowerAction::shutdown, std::chrono::system_clock::now() - 1s}),
          ActionResult<std::optional<PendingPowerAction>>(
              std::unexpected(ActionError{ActionErrorKind::serviceUnavailable, "logind is not running"}))}) {
        // An empty answer, a due time already past, or an error each leaves the new control with
        // nothing pending.
        backend.onSchedule = found;
        ScheduledPowerControl fresh(backend, session);
        EXPECT_EQ(fresh.pending(), std::nullopt);
    }
}

} // namespace
} // namespace lumivane::daemon::actions
