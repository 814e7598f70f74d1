/*
 * Tests LinuxPowerAssertions and the lvs-helper binary on private system and session buses, with
 * mock services standing in for logind and org.freedesktop.ScreenSaver. The display hold is a
 * ScreenSaver Inhibit cookie, and the system hold is a logind idle inhibitor in block mode. SetUp
 * always starts logind, while each test chooses between no screen saver, one that answers with
 * cookie 42, and one that refuses. Binary tests start the helper as a ChildProcess and wait for
 * both holds and for its signal handlers before signalling. They then check that both holds are
 * released and that nothing was written to standard error.
 */
#include "PrivateDBus.h"
#include "TemporaryDirectory.h"
#include "lumivane/session/KeepAwake.h"
#include "lumivane/session/linux/LinuxPowerAssertions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>

namespace {

using namespace lumivane::session;
namespace dbus = lumivane::dbus;
using namespace lumivane::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string screenSaver = "org.freedesktop.ScreenSaver";
const std::string refusal = "Inhibiting is switched off";
// How the mock's call log renders the Inhibit call with its two string arguments.
const std::string expectedInhibit =
    "Inhibit \"Lumivane Server\" \"Keep-awake requested through Lumivane Server\"";

class LinuxKeepAwakeTest : public ::testing::Test {
protected:
    // Only logind is started for every test; the screen saver is added on demand, so tests that
    // skip it cover the missing-service path.
    void SetUp() override {
        logind = std::make_unique<DBusMock>(systemBus, "org.freedesktop.login1",
                                            std::vector<std::string>{"--template", "logind"},
                                            directory / "logind.log");
    }

    void startScreenSaver() {
        saver = std::make_unique<DBusMock>(
            sessionBus, screenSaver,
            std::vector<std::string>{screenSaver, "/org/freedesktop/ScreenSaver", screenSaver},
            directory / "screensaver.log");
        // Inhibit takes two strings and always returns cookie 42. Seeing "UnInhibit 42" later
        // shows that the cookie from Inhibit was handed back.
        saver->addMethod("/org/freedesktop/ScreenSaver", "", "Inhibit", "ss", "u", "ret = 42");
        saver->addMethod("/org/freedesktop/ScreenSaver", "", "UnInhibit", "u", "", "");
    }

    // A screen saver that is there but will not hold the display.
    void startRefusingScreenSaver() {
        saver = std::make_unique<DBusMock>(
            sessionBus, screenSaver,
            std::vector<std::string>{screenSaver, "/org/freedesktop/ScreenSaver", screenSaver},
            directory / "screensaver.log");
        // The refusing mock raises AccessDenied carrying the refusal text, which the tests expect
        // to see in the error output; it defines no UnInhibit.
        saver->addMethod("/org/freedesktop/ScreenSaver", "", "Inhibit", "ss", "u",
                         "raise dbus.exceptions.DBusException('" + refusal +
                             "', name='org.freedesktop.DBus.Error.AccessDenied')");
    }

    // Requires exactly one inhibitor with the helper's who, why, "idle" and "block"; any extra or
    // differing inhibitor counts as not held.
    bool holdsIdleInhibitor() {
        const auto inhibitors = logindInhibitors(systemBus);
        return inhibitors.size() == 1 && inhibitors[0].what == "idle" &&
               inhibitors[0].who == "Lumivane Server" &&
               inhibitors[0].why == "Keep-awake requested through Lumivane Server" &&
               inhibitors[0].mode == "block";
    }
    bool holdsNothing() { return logindInhibitors(systemBus).empty(); }

    // With notifyReady, the ready variable is set and standard output is captured, so
    // readOutputLine can see the ready line. Standard error goes to helper.stderr, which
    // successful runs must leave empty.
    std::unique_ptr<ChildProcess> startHelper(std::vector<std::string> arguments, bool notifyReady = false) {
        std::vector<std::pair<std::string, std::string>> environment{
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus.address()},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBus.address()}};
        if (notifyReady) {
            environment.emplace_back(keepAwakeReadyVariable, "1");
        }
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            .program = LVS_HELPER_BINARY,
            .arguments = std::move(arguments),
            .environment = std::move(environment),
            .captureOutput = notifyReady,
            .logFile = directory / "helper.stderr",
        });
    }

    // Members are built in this order and destroyed in reverse. So the mocks stop before their
    // buses, and the buses before the directory that holds their sockets.
    TemporaryDirectory directory;
    PrivateBus systemBus{directory / "system", dbus::BusKind::system};
    PrivateBus sessionBus{directory / "session", dbus::BusKind::session};
    std::unique_ptr<DBusMock> logind;
    std::unique_ptr<DBusMock> saver;
};

// Releasing the display sends UnInhibit with the cookie and leaves the idle inhibitor in place.
// logind's record disappears only some time after the system release, so waitUntil polls for it.
TEST_F(LinuxKeepAwakeTest, HoldsAScreenSaverCookieAndAnIdleInhibitorUntilReleased) {
    startScreenSaver();
    std::ostringstream errors;
    {
        LinuxPowerAssertions assertions({sessionBus.endpoint(), systemBus.endpoint()}, errors);
        EXPECT_TRUE(assertions.create(PowerAssertionType::preventUserIdleDisplaySleep));
        EXPECT_TRUE(assertions.create(PowerAssertionType::preventUserIdleSystemSleep));
        EXPECT_EQ(saver->calls(), std::vector<std::string>{expectedInhibit});
        EXPECT_TRUE(holdsIdleInhibitor());

        assertions.release(PowerAssertionType::preventUserIdleDisplaySleep);
        EXPECT_EQ(saver->calls(), (std::vector<std::string>{expectedInhibit, "UnInhibit 42"}));
        EXPECT_TRUE(holdsIdleInhibitor()) << "released one by one";
        assertions.release(PowerAssertionType::preventUserIdleSystemSleep);
        EXPECT_TRUE(waitUntil([&] { return holdsNothing(); }));
        // Releasing again does nothing.
        assertions.release(PowerAssertionType::preventUserIdleDisplaySleep);
        assertions.release(PowerAssertionType::preventUserIdleSystemSleep);
    }
    // Leaving the scope adds no call, so neither the repeated releases nor destruction sends
    // another UnInhibit.
    EXPECT_EQ(saver->calls().size(), 2U);
    EXPECT_EQ(errors.str(), "");
}

// With no owner for org.freedesktop.ScreenSaver, the display create still succeeds and writes
// nothing to errors.
TEST_F(LinuxKeepAwakeTest, NoScreenSaverServiceNeedsNoDisplayHold) {
    std::ostringstream errors;
    LinuxPowerAssertions assertions({sessionBus.endpoint(), systemBus.endpoint()}, errors);
    EXPECT_TRUE(assertions.create(PowerAssertionType::preventUserIdleDisplaySleep));
    EXPECT_TRUE(assertions.create(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_TRUE(holdsIdleInhibitor());
    assertions.release(PowerAssertionType::preventUserIdleDisplaySleep);
    assertions.release(PowerAssertionType::preventUserIdleSystemSleep);
    EXPECT_TRUE(waitUntil([&] { return holdsNothing(); }));
    EXPECT_EQ(errors.str(), "");
}

// Errors take the form "<interface>.Inhibit failed: <message>". Waiting until the logind name has
// no owner ensures that the second failure comes from its absence rather than a race.
TEST_F(LinuxKeepAwakeTest, ScreenSaverThatRefusesOrMissingLogindFailsItsHold) {
    startRefusingScreenSaver();
    std::ostringstream errors;
    LinuxPowerAssertions assertions({sessionBus.endpoint(), systemBus.endpoint()}, errors);
    EXPECT_FALSE(assertions.create(PowerAssertionType::preventUserIdleDisplaySleep));
    EXPECT_EQ(errors.str(), "org.freedesktop.ScreenSaver.Inhibit failed: " + refusal + "\n");

    logind.reset();
    EXPECT_TRUE(waitUntil([&] { return !systemBus.hasOwner("org.freedesktop.login1"); }));
    // Clears the screen saver's message so only the logind failure is checked.
    errors.str("");
    EXPECT_FALSE(assertions.create(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_TRUE(errors.str().starts_with("org.freedesktop.login1.Manager.Inhibit failed: ")) << errors.str();
}

// True once the process has its own handlers for both stop signals: from then on a signal
// asks for an orderly stop instead of killing it.
bool handlesStopSignals(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) {
            // substr(7) skips "SigCgt:", and stoull skips the tab that follows it.
            const auto caught = std::stoull(line.substr(7), nullptr, 16);
            const auto bit = [](int signal) {
                return 1ULL << (signal - 1);
            };
            return (caught & bit(SIGTERM)) != 0 && (caught & bit(SIGINT)) != 0;
        }
    }
    return false;
}

struct StopCase {
    std::string name;
    std::vector<std::string> arguments;
    int signal; // 0: the time limit ends the run
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const StopCase& stopCase, std::ostream* stream) {
    *stream << stopCase.name;
}

class LinuxKeepAwakeBinaryTest : public LinuxKeepAwakeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LinuxKeepAwakeBinaryTest, HoldsWhileRunningAndReleasesOnStop) {
    startScreenSaver();
    const auto start = Clock::now();
    const auto helper = startHelper(GetParam().arguments);
    // Also stops waiting if the helper has died, so a start-up failure shows at once instead of
    // waiting out the poll.
    ASSERT_TRUE(waitUntil([&] { return saver->calls().size() == 1 || !helper->running(); }));
    EXPECT_EQ(saver->calls(), std::vector<std::string>{expectedInhibit});

    if (GetParam().signal != 0) {
        // The signal is sent only after both holds exist and the handlers are in place, since
        // under the default disposition the signal would kill the helper with a nonzero status.
        ASSERT_TRUE(waitUntil([&] { return holdsIdleInhibitor() && handlesStopSignals(helper->pid()); }));
        EXPECT_TRUE(helper->running());
        helper->sendSignal(GetParam().signal);
        // A second signal while it stops changes nothing.
        helper->sendSignal(GetParam().signal);
    }
    // Every stop, by signal or by timer, must end with status 0 within ten seconds.
    EXPECT_EQ(helper->waitForExit(10s), 0);
    if (GetParam().signal == 0) {
        // Only timer cases are checked against the clock: "1" and "+1" must last at least one
        // second.
        EXPECT_GE(Clock::now() - start, 1s) << "stopped before its time";
    }
    EXPECT_EQ(saver->calls(), (std::vector<std::string>{expectedInhibit, "UnInhibit 42"}));
    EXPECT_TRUE(waitUntil([&] { return holdsNothing(); }));
    EXPECT_EQ(readFile(directory / "helper.stderr"), "");
}

// The last case shows that the binary, like the command-line layer, accepts a signed limit and
// ignores an argument after it.
INSTANTIATE_TEST_SUITE_P(
    Stops, LinuxKeepAwakeBinaryTest,
    ::testing::Values(StopCase{"UnlimitedThenSigterm", {"keepawake", "start"}, SIGTERM},
                      StopCase{"ZeroThenSigint", {"keepawake", "start", "0"}, SIGINT},
                      StopCase{"TimedRunStoppedEarly", {"keepawake", "start", "30"}, SIGTERM},
                      StopCase{"TimerEndsTheRun", {"keepawake", "start", "1"}, 0},
                      StopCase{"SignedLimitWithExtraArgument", {"keepawake", "start", "+1", "extra"}, 0}),
    [](const auto& parameter) { return parameter.param.name; });

TEST_F(LinuxKeepAwakeTest, BinaryWithoutAScreenSaverKeepsTheIdleHoldAlone) {
    const auto helper = startHelper({"keepawake", "start"});
    // Also stops waiting if the helper has died; the assertion that follows then reports its
    // standard error.
    ASSERT_TRUE(waitUntil(
        [&] { return (holdsIdleInhibitor() && handlesStopSignals(helper->pid())) || !helper->running(); }));
    ASSERT_TRUE(helper->running()) << readFile(directory / "helper.stderr");
    helper->sendSignal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(10s), 0);
    EXPECT_TRUE(waitUntil([&] { return holdsNothing(); }));
    EXPECT_EQ(readFile(directory / "helper.stderr"), "");
}

// The ready line must arrive only after both holds exist and both stop signals are handled, which
// is checked right after it is read.
TEST_F(LinuxKeepAwakeTest, BinaryAskedToNotifySaysHoldingOnceBothHoldsExist) {
    startScreenSaver();
    const auto helper = startHelper({"keepawake", "start"}, true);
    EXPECT_EQ(helper->readOutputLine(20s), std::string(keepAwakeReadyLine));
    EXPECT_EQ(saver->calls(), std::vector<std::string>{expectedInhibit});
    EXPECT_TRUE(holdsIdleInhibitor());
    EXPECT_TRUE(handlesStopSignals(helper->pid()));
    helper->sendSignal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(10s), 0);
    // After exit, standard output must be at end of file, so the ready line is printed only once.
    EXPECT_EQ(helper->readOutputLine(1s), std::nullopt) << "nothing more on standard output";
}

TEST_F(LinuxKeepAwakeTest, BinaryWithARefusingScreenSaverFailsAndLeavesNoHold) {
    startRefusingScreenSaver();
    const auto helper = startHelper({"keepawake", "start"});
    // A refused display hold makes the helper exit 1. It prints the screen saver's error followed
    // by the keep-awake failure, and no idle inhibitor outlives the process.
    EXPECT_EQ(helper->waitForExit(10s), 1);
    EXPECT_EQ(readFile(directory / "helper.stderr"), "org.freedesktop.ScreenSaver.Inhibit failed: " +
                                                         refusal + "\nFailed to create IOPM assertions\n");
    EXPECT_TRUE(waitUntil([&] { return holdsNothing(); }));
}

} // namespace
