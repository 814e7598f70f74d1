/*
 * Tests KeepAwake against the RecordingPowerAssertions double: failed holds, the holding callback,
 * a timed run, stops by SIGTERM or SIGINT, a limit beyond the clock, and keepAwakeDeadline's
 * saturation. Signal cases run KeepAwake on another thread through std::async and signal the whole
 * test process. For that reason they first wait until a handler is installed, or the default
 * action would end the test binary. Dispositions persist across cases in one process, so SetUp
 * resets them.
 */
#include "lumivane/session/KeepAwake.h"

#include "RecordingPorts.h"

#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <signal.h>
#include <sstream>

namespace {

using namespace lumivane::session;
using namespace std::chrono_literals;
using lumivane::testing::RecordingPowerAssertions;
using Clock = std::chrono::steady_clock;

// Creates go display then system, and releases go in the same order.
const std::vector<std::string> heldThenReleased{"create display", "create system", "release display",
                                                "release system"};

// True only once a handler function is installed, not under the default or ignore disposition.
bool handlesSignal(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

bool ignoresSignal(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

// Each case starts from the default dispositions a fresh process has.
class KeepAwakeTest : public ::testing::Test {
protected:
    // A signal case leaves SIGTERM and SIGINT ignored, so each case resets both to the default
    // before it runs.
    void SetUp() override {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
    }

    // std::launch::async forces a separate thread. The lambda uses the fixture's assertions and
    // errors, which outlive the future because the future is a local of the test body.
    std::future<int> runInBackground(std::optional<std::int64_t> limit) {
        return std::async(std::launch::async,
                          [this, limit] { return KeepAwake(assertions, errors).run(limit); });
    }

    RecordingPowerAssertions assertions;
    std::ostringstream errors;
};

TEST_F(KeepAwakeTest, EitherHoldFailingReportsItAndSetsNothingUp) {
    // Fails the system hold, the display hold, or both in turn; every combination must return 1
    // with the same single message.
    for (const auto& [display, system] : {std::pair{false, true}, {true, false}, {false, false}}) {
        RecordingPowerAssertions failing;
        failing.displayCreates = display;
        failing.systemCreates = system;
        std::ostringstream messages;
        EXPECT_EQ(KeepAwake(failing, messages).run(std::nullopt), 1);
        // Both are always attempted; what was created is left to the process's exit.
        EXPECT_EQ(failing.calls, (std::vector<std::string>{"create display", "create system"}));
        EXPECT_EQ(messages.str(), "Failed to create IOPM assertions\n");
        // After a failed start, SIGTERM is left at its default disposition, neither handled nor
        // ignored.
        EXPECT_FALSE(handlesSignal(SIGTERM));
        EXPECT_FALSE(ignoresSignal(SIGTERM));
    }
}

// The callback runs once, after both creates and before the releases. With run(1) this holds for
// one second, and with a failed system hold it is never called.
TEST_F(KeepAwakeTest, ReportsHoldingOnceBetweenCreatingAndReleasing) {
    const auto holding = [this] {
        assertions.calls.push_back("holding");
    };
    EXPECT_EQ(KeepAwake(assertions, errors, holding).run(1), 0);
    EXPECT_EQ(assertions.calls, (std::vector<std::string>{"create display", "create system", "holding",
                                                          "release display", "release system"}));

    RecordingPowerAssertions failing;
    failing.systemCreates = false;
    bool reported = false;
    EXPECT_EQ(KeepAwake(failing, errors, [&] { reported = true; }).run(1), 1);
    EXPECT_FALSE(reported);
}

TEST_F(KeepAwakeTest, TimedRunEndsAfterItsLimitWithBothHoldsReleased) {
    const auto start = Clock::now();
    EXPECT_EQ(KeepAwake(assertions, errors).run(1), 0);
    EXPECT_GE(Clock::now() - start, 1s);
    EXPECT_EQ(assertions.calls, heldThenReleased);
    EXPECT_EQ(errors.str(), "");
}

class KeepAwakeSignalTest : public KeepAwakeTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeepAwakeSignalTest, StopSignalEndsAnUnlimitedRunInOrder) {
    auto run = runInBackground(std::nullopt);
    // Each one-millisecond wait also proves the unlimited run has not ended; the signal is sent
    // only after KeepAwake's handler is in place.
    while (!handlesSignal(GetParam())) {
        ASSERT_EQ(run.wait_for(1ms), std::future_status::timeout) << "the run ended on its own";
    }
    EXPECT_EQ(assertions.calls, (std::vector<std::string>{"create display", "create system"}));
    ::kill(::getpid(), GetParam());
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(assertions.calls, heldThenReleased);
    // A second signal while the process winds down must not kill it.
    EXPECT_TRUE(ignoresSignal(SIGTERM));
    EXPECT_TRUE(ignoresSignal(SIGINT));
    ::kill(::getpid(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, KeepAwakeSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST_F(KeepAwakeTest, LimitBeyondTheClockKeepsAwakeUntilASignal) {
    // int64 max seconds lies beyond steady_clock's range. The 600 ms wait checks that the run does
    // not end early, as it would if the deadline had overflowed into the past.
    auto run = runInBackground(std::numeric_limits<std::int64_t>::max());
    while (!handlesSignal(SIGTERM)) {
        ASSERT_EQ(run.wait_for(1ms), std::future_status::timeout) << "the run ended on its own";
    }
    EXPECT_EQ(run.wait_for(600ms), std::future_status::timeout) << "a huge limit must not stop the run early";
    ::kill(::getpid(), SIGTERM);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(assertions.calls, heldThenReleased);
}

// With nearEnd ten seconds before the clock's last instant, adding 9 seconds lands one second
// short, 10 lands exactly on the last instant, and 11 is clamped to it.
TEST(KeepAwakeDeadline, SaturatesAtTheClocksLastInstant) {
    const auto now = Clock::now();
    const auto last = Clock::time_point::max();
    EXPECT_EQ(keepAwakeDeadline(now, 1), now + 1s);
    EXPECT_EQ(keepAwakeDeadline(now, 30), now + 30s);
    EXPECT_EQ(keepAwakeDeadline(now, std::numeric_limits<std::int64_t>::max()), last);
    // The largest value the clock's nanoseconds can hold, in seconds, is about 9.2e9.
    EXPECT_EQ(keepAwakeDeadline(now, 10'000'000'000), last);
    const auto nearEnd = last - 10s;
    EXPECT_EQ(keepAwakeDeadline(nearEnd, 9), last - 1s);
    EXPECT_EQ(keepAwakeDeadline(nearEnd, 10), last);
    EXPECT_EQ(keepAwakeDeadline(nearEnd, 11), last);
}

} // namespace
