/*
 * Tests the Linux backends against mocked logind and UPower services on a private system bus. It
 * covers which session LogindSessionSource puts in front and how it reports that session's end,
 * and a keep-awake hold ending with its session. It also covers LogindPowerBackend's ask-then-act
 * calls, scheduled shutdowns under ScheduledPowerControl, and UPowerBatteryReader. Each test
 * starts the mock it needs and shapes its objects through the mock's org.freedesktop.DBus.Mock
 * methods and Properties.Set before calling the code under test; the mock's call log then shows
 * what that code sent. Tests that start no mock see the service as absent.
 */
#include "ChildProcess.h"
#include "PrivateDBus.h"
#include "StandInHelperFolder.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/actions/HelperKeepAwake.h"
#include "lumivane/daemon/actions/ScheduledPowerControl.h"
#include "lumivane/daemon/linux/LogindPowerBackend.h"
#include "lumivane/daemon/linux/LogindSessionSource.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"
#include "lumivane/daemon/linux/UPowerBatteryReader.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::daemon::actions {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DBusMock;
using testing::PrivateBus;
using testing::TemporaryDirectory;
using testing::waitUntil;

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
const std::string session1 = "/org/freedesktop/login1/session/c1";
const std::string session2 = "/org/freedesktop/login1/session/c2";

// logind's or UPower's mock on a private system bus: nothing of the machine's own is asked.
class SystemBusTest : public ::testing::Test {
protected:
    // parameters is a JSON object handed to the logind template; the refusal test uses it to set
    // each Can method's answer.
    void startLogind(const std::string& parameters = "{}") {
        mock = std::make_unique<DBusMock>(
            systemBus, login1, std::vector<std::string>{"--template", "logind", "--parameters", parameters},
            directory / "logind.log");
    }

    // A failed reply fails the test with the D-Bus error name and message. As with any gtest
    // helper, the ASSERT returns only from call, so the test body keeps running.
    void call(const char* service, const std::string& path, const char* interface, const char* method,
              const char* types, auto... arguments) {
        const auto reply =
            systemBus.client().call(service, path.c_str(), interface, method, types, arguments...);
        ASSERT_TRUE(reply.has_value())
            << method << ": " << reply.error().name << " " << reply.error().message;
    }

    template <typename Value>
    void setProperty(const char* service, const std::string& path, const char* interface, const char* name,
                     const char* type, Value value) {
        // The value travels as a variant of the given type through Properties.Set's "ssv". The
        // type must therefore match the C++ value passed, e.g. "u" with std::uint32_t or "b" with
        // an int.
        call(service, path, "org.freedesktop.DBus.Properties", "Set", "ssv", interface, name, type, value);
    }

    void addSession(const char* id, uid_t uid, const char* name, bool active) {
        // AddSession takes id, seat, uid, user name and the active flag. The uid is narrowed to 32
        // bits for "u" and the bool widened to int for "b", the forms the variadic call reads.
        call(login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession", "ssusb", id,
             "seat0", static_cast<std::uint32_t>(uid), name, static_cast<int>(active));
    }

    // The fields are built in this order and destroyed in reverse. The bus is made under
    // directory, and the mock is ended before the bus and the directory go.
    TemporaryDirectory directory;
    PrivateBus systemBus{directory / "system", dbus::BusKind::system};
    std::unique_ptr<DBusMock> mock;
};

class LogindSessionSourceTest : public SystemBusTest {
protected:
    // The source is built after the base's fields, so the bus address it is given already exists.
    LogindSessionSource source{{.systemBusAddress = systemBus.address()}};
};

TEST_F(LogindSessionSourceTest, TheSessionInFrontWithItsUserAndEnvironment) {
    startLogind();
    addSession("c1", 65534, "nobody", true);
    // The leader's environment is never read: that would take looking into another user's
    // process. logind's Display is the one display variable the session gets from here.
    ChildProcess leader(
        {.program = "/bin/sleep",
         .arguments = {"600"},
         .environment = {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XAUTHORITY", "/x/auth"}}});
    setProperty(login1, session1, sessionInterface, "Leader", "u", static_cast<std::uint32_t>(leader.pid()));
    setProperty(login1, session1, sessionInterface, "Type", "s", "wayland");
    setProperty(login1, session1, sessionInterface, "Display", "s", ":2");
    // The space in the folder name makes the bus path need escaping; the last check shows it
    // written as %20.
    const auto runtime = directory / "run user";
    setProperty(login1, "/org/freedesktop/login1/user/65534", "org.freedesktop.login1.User", "RuntimePath",
                "s", runtime.c_str());

    const auto session = source.activeSession();
    ASSERT_TRUE(session.has_value()) << session.error().message;
    // The environment comes in a fixed order: session id, type, runtime folder, the bus under that
    // folder, then logind's Display. The user is looked up by uid 65534, which must exist on the
    // machine.
    EXPECT_EQ(*session, (ActiveSession{.id = "c1",
                                       .user = *lookUpUser(65534),
                                       .leader = leader.pid(),
                                       .type = "wayland",
                                       .environment = {"XDG_SESSION_ID=c1", "XDG_SESSION_TYPE=wayland",
                                                       "XDG_RUNTIME_DIR=" + runtime.string(),
                                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                           dbusAddressValue((runtime / "bus").string()),
                                                       "DISPLAY=:2"}}));
    EXPECT_EQ(dbusAddressValue(runtime / "bus"), (directory.path().string() + "/run%20user/bus"));
}

TEST_F(LogindSessionSourceTest, OfSeveralSessionsTheOneInFrontCounts) {
    startLogind();
    addSession("c1", 0, "root", true);
    addSession("c2", 65534, "nobody", true);
    setProperty(login1, session2, sessionInterface, "Leader", "u", std::uint32_t{0});
    setProperty(login1, session2, sessionInterface, "Display", "s", ":3");
    // Both sessions are active and c2 is reported. After seat0's ActiveSession is set to c1 below,
    // c1 is reported instead, so the seat's choice decides between active sessions.
    auto session = source.activeSession();
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->id, "c2");
    EXPECT_EQ(session->user.name, "nobody");
    // logind's own display; no runtime folder, no bus.
    EXPECT_EQ(session->environment,
              (std::vector<std::string>{
                  "XDG_SESSION_ID=c2", "XDG_SESSION_TYPE=test", "XDG_RUNTIME_DIR=/run/user/65534",
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus", "DISPLAY=:3"}));

    // "(so)" is a struct of session id and object path, the form of the seat's ActiveSession
    // property.
    call(login1, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.DBus.Properties", "Set", "ssv",
         "org.freedesktop.login1.Seat", "ActiveSession", "(so)", "c1", session1.c_str());
    session = source.activeSession();
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->id, "c1");
    EXPECT_EQ(session->user.uid, 0U);
}

TEST_F(LogindSessionSourceTest, NobodyAtTheScreenUnlessTheFrontSessionIsActiveAndLocal) {
    const ActionError noSession{ActionErrorKind::noActiveSession, "No active user session"};
    // With no mock on the bus, the kind is serviceUnavailable rather than noActiveSession.
    EXPECT_EQ(source.activeSession().error().kind, ActionErrorKind::serviceUnavailable)
        << "logind is not there";

    startLogind();
    // logind answers, but no session has been added yet.
    EXPECT_EQ(source.activeSession(), std::unexpected(noSession)) << "no seat";
    addSession("c1", 65534, "nobody", false);
    EXPECT_EQ(source.activeSession(), std::unexpected(noSession)) << "inactive";
    setProperty(login1, session1, sessionInterface, "Active", "b", 1);
    ASSERT_TRUE(source.activeSession().has_value());
    // Once Active is set the session counts; marking it Remote takes it away again.
    setProperty(login1, session1, sessionInterface, "Remote", "b", 1);
    EXPECT_EQ(source.activeSession(), std::unexpected(noSession)) << "remote";
}

TEST_F(LogindSessionSourceTest, TheGreetersOrALockScreensSessionIsNobodyAtTheScreen) {
    const ActionError noSession{ActionErrorKind::noActiveSession, "No active user session"};
    startLogind();
    // Nobody logged in: the display manager's login screen is in front, under its own account.
    addSession("c1", 65534, "nobody", true);
    // Each of these classes makes the front session count as nobody, even though it is active and
    // local.
    for (const char* sessionClass : {"greeter", "lock-screen", "background", ""}) {
        setProperty(login1, session1, sessionInterface, "Class", "s", sessionClass);
        EXPECT_EQ(source.activeSession(), std::unexpected(noSession)) << sessionClass;
    }
    // A user logs in: their session takes the seat.
    addSession("c2", 0, "root", true);
    const auto session = source.activeSession();
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->id, "c2");
}

TEST_F(LogindSessionSourceTest, ASessionEndsWhenItClosesOrGoes) {
    startLogind();
    addSession("c1", 65534, "nobody", true);
    const auto session = source.activeSession();
    ASSERT_TRUE(session.has_value());
    EXPECT_FALSE(source.hasEnded(*session));
    // A State of "closing" already counts as ended while the object still exists, and its removal
    // below counts as well.
    setProperty(login1, session1, sessionInterface, "State", "s", "closing");
    EXPECT_TRUE(source.hasEnded(*session));
    call(login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "RemoveObject", "o",
         session1.c_str());
    EXPECT_TRUE(source.hasEnded(*session));
}

// Tells of a watch's call, from the watch's thread.
struct EndCount {
    // Atomic because the watch's thread increments it while the test's thread polls it in
    // waitUntil.
    std::atomic<int> calls{0};
    std::function<void()> callback() {
        // This captures this, so the EndCount must outlive its watch. Each test declares its
        // counts before its watches, so the watches are destroyed first.
        return [this] {
            ++calls;
        };
    }
};

class LogindSessionEndTest : public LogindSessionSourceTest {
protected:
    // What logind does when a session is gone: the object leaves, and the signal says so.
    void removeSession(const char* id) {
        const std::string path = "/org/freedesktop/login1/session/" + std::string(id);
        // The session object goes first, and only then is the signal emitted.
        call(login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "RemoveObject", "o",
             path.c_str());
        // EmitSignal takes interface, signal name, signature and an array of variants: here 2 of
        // them, the id as "s" and the path as "o".
        call(login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
             "org.freedesktop.login1.Manager", "SessionRemoved", "so", 2, "s", id, "o", path.c_str());
    }

    ActiveSession sessionNamed(const char* id) {
        // Only id and user are filled. c2 gets the same user as c1 here, yet the watches tell them
        // apart, so the id alone picks the session.
        return ActiveSession{
            .id = id, .user = *lookUpUser(65534), .leader = 0, .type = {}, .environment = {}};
    }
};

TEST_F(LogindSessionEndTest, SessionRemovedCallsTheWatchOfThatSessionAlone) {
    startLogind();
    addSession("c1", 65534, "nobody", true);
    addSession("c2", 0, "root", false);
    EndCount first;
    EndCount second;
    const auto firstWatch = source.watchEnd(sessionNamed("c1"), first.callback());
    const auto secondWatch = source.watchEnd(sessionNamed("c2"), second.callback());
    ASSERT_TRUE(firstWatch && secondWatch);

    // Anyone on the bus may send a signal of that name and path; only logind's counts.
    ASSERT_GE(sd_bus_emit_signal(systemBus.client().get(), "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "SessionRemoved", "so", "c1",
                                 session1.c_str()),
              0);
    // The forged signal above named c1, but first.calls is still 0 once c2's real removal has been
    // seen, so it was ignored.
    removeSession("c2");
    ASSERT_TRUE(waitUntil([&] { return second.calls == 1; }));
    EXPECT_EQ(first.calls.load(), 0);
    removeSession("c1");
    ASSERT_TRUE(waitUntil([&] { return first.calls == 1; }));
    EXPECT_EQ(second.calls.load(), 1);
}

TEST_F(LogindSessionEndTest, ASessionAlreadyGoneIsToldAtOnceAndADroppedWatchNever) {
    startLogind();
    addSession("c1", 65534, "nobody", true);
    EndCount gone;
    // c7 was never added, so its watch fires without any signal.
    const auto goneWatch = source.watchEnd(sessionNamed("c7"), gone.callback());
    ASSERT_TRUE(goneWatch);
    EXPECT_TRUE(waitUntil([&] { return gone.calls == 1; }));

    EndCount dropped;
    // The handle is reset at once. kept's call for the same session below shows the signal did
    // arrive while dropped stays at 0.
    source.watchEnd(sessionNamed("c1"), dropped.callback()).reset();
    EndCount kept;
    const auto keptWatch = source.watchEnd(sessionNamed("c1"), kept.callback());
    removeSession("c1");
    ASSERT_TRUE(waitUntil([&] { return kept.calls == 1; }));
    EXPECT_EQ(dropped.calls.load(), 0);
    // gone's watch has already fired, and c1's removal does not call it again.
    EXPECT_EQ(gone.calls.load(), 1);
}

TEST_F(LogindSessionEndTest, WithoutTheBusThereIsNoWatch) {
    // No socket exists at that path, so watchEnd gives an empty handle rather than a watch that
    // never fires.
    LogindSessionSource nowhere{{.systemBusAddress = "unix:path=" + (directory / "none").string()}};
    EndCount never;
    EXPECT_FALSE(nowhere.watchEnd(sessionNamed("c1"), never.callback()));
}

// The keep-awake hold of a real lvs-helper stand-in, run as nobody in logind's session.
class LogindKeepAwakeTest : public LogindSessionEndTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the helper as another user needs root";
        }
    }

    // These are built after the base's source and bus. runner refers to source, launcher and
    // spawner, and keepAwake refers to runner, so reverse destruction ends keepAwake first.
    TemporaryDirectory standFolder;
    testing::StandInHelperFolder stand{standFolder.path()};
    SwitchUserLauncher launcher;
    support::ProcessSpawner spawner;
    SessionHelperRunner runner{source, launcher, spawner, stand.helper()};
    HelperKeepAwake keepAwake{runner};
};

TEST_F(LogindKeepAwakeTest, TheHoldEndsWhenLogindRemovesItsSessionThoughNobodyReadsTheState) {
    startLogind();
    addSession("c1", 65534, "nobody", true);
    // The indefinite mode is reported as active with no end time.
    ASSERT_EQ(keepAwake.apply(KeepAwakeDurationMode::indefinite()), (KeepAwakeInfo{true, std::nullopt}));
    const auto holds = stand.recordsOf("hold");
    ASSERT_EQ(holds.size(), 1u);
    const pid_t helper = std::stoi(holds[0].substr(0, holds[0].find(' ')));

    removeSession("c1");
    EXPECT_TRUE(waitUntil([&] { return ::kill(helper, 0) != 0; })) << "the helper still holds";
    EXPECT_TRUE(waitUntil([&] { return stand.recordsOf("release").size() == 1; }));
    // The helper's exit and release are awaited before current() is first called, so the hold
    // ended from the session's end alone.
    EXPECT_EQ(keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
}

class LogindPowerTest : public SystemBusTest {
protected:
    void addScheduleMethods() {
        // ScheduleShutdown takes a type and a time in microseconds and returns nothing;
        // CancelScheduledShutdown answers true.
        mock->addMethod("/org/freedesktop/login1", "", "ScheduleShutdown", "st", "", "");
        mock->addMethod("/org/freedesktop/login1", "", "CancelScheduledShutdown", "", "b", "ret = True");
    }

    LogindPowerBackend backend{systemBus.address()};
};

TEST_F(LogindPowerTest, ActsAfterLogindSaysYes) {
    startLogind();
    ASSERT_TRUE(backend.perform(PowerAction::shutdown).has_value());
    ASSERT_TRUE(backend.perform(PowerAction::reboot).has_value());
    ASSERT_TRUE(backend.perform(PowerAction::sleep).has_value());
    ASSERT_TRUE(backend.perform(PowerAction::hibernate).has_value());
    // Each action asks its Can method first and then calls the action itself with false as its
    // only argument.
    EXPECT_EQ(mock->calls(),
              (std::vector<std::string>{"CanPowerOff", "PowerOff False", "CanReboot", "Reboot False",
                                        "CanSuspend", "Suspend False", "CanHibernate", "Hibernate False"}));
}

TEST_F(LogindPowerTest, AnyAnswerButYesIsNotAvailableAndNothingIsDone) {
    // "na", "no" and "challenge" each get their own message, and any other answer, like "maybe",
    // is quoted in the message. The log holds only the Can calls, so no action ran.
    startLogind(
        R"({"CanHibernate": "na", "CanSuspend": "no", "CanReboot": "challenge", "CanPowerOff": "maybe"})");
    const auto refused = [](const std::string& reason) {
        return std::unexpected(ActionError{ActionErrorKind::notAvailable, reason});
    };
    EXPECT_EQ(backend.perform(PowerAction::hibernate),
              refused("Hibernation is not available on this machine"));
    EXPECT_EQ(backend.perform(PowerAction::sleep), refused("Sleep is not permitted"));
    EXPECT_EQ(backend.perform(PowerAction::reboot), refused("Reboot needs authentication"));
    EXPECT_EQ(backend.perform(PowerAction::shutdown), refused("Shutdown is not available (maybe)"));
    EXPECT_EQ(mock->calls(),
              (std::vector<std::string>{"CanHibernate", "CanSuspend", "CanReboot", "CanPowerOff"}));
}

TEST_F(LogindPowerTest, ALaterShutdownIsLogindsScheduleAndCancelWithdrawsIt) {
    startLogind();
    addScheduleMethods();
    class NoSession : public UserSessionActions {
        // A user session that does nothing, needed only to build ScheduledPowerControl.
        ActionResult<> lockScreen() override { return {}; }
        ActionResult<> pressMediaKey(MediaKey) override { return {}; }
    } session;
    ScheduledPowerControl power(backend, session);

    // request gives an expected holding an optional pending action; a reboot 600 seconds ahead
    // yields one.
    const auto pending = power.request(PowerAction::reboot, 600s);
    ASSERT_TRUE(pending.has_value() && pending->has_value()) << (pending ? "" : pending.error().message);
    // dueAt is converted to microseconds since the epoch, the unit sent to ScheduleShutdown, so
    // the expected call string matches exactly.
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>((*pending)->dueAt.time_since_epoch()).count();
    // CanReboot is asked twice before the schedule is sent.
    EXPECT_EQ(mock->calls(),
              (std::vector<std::string>{"CanReboot", "CanReboot",
                                        "ScheduleShutdown \"reboot\" " + std::to_string(microseconds)}));
    EXPECT_EQ(power.cancel(), true);
    EXPECT_EQ(mock->calls().back(), "CancelScheduledShutdown");

    // Sleep has no system schedule: the daemon's timer suspends.
    ASSERT_TRUE(power.request(PowerAction::sleep, 1s).has_value());
    // Sleep goes to the daemon's own timer, which calls Suspend after a second; nothing is pending
    // afterwards.
    EXPECT_TRUE(waitUntil([&] { return mock->calls().back() == "Suspend False"; }));
    EXPECT_EQ(power.pending(), std::nullopt);
}

TEST_F(LogindPowerTest, TheScheduleIsReadAsLogindHasIt) {
    startLogind();
    // The property starts as an empty type at time zero, which reads as no schedule.
    call(login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
         "org.freedesktop.login1.Manager", "ScheduledShutdown", "(st)", "", std::uint64_t{0});
    EXPECT_EQ(backend.scheduledShutdown(), std::nullopt);
    const auto schedule = [&](const char* type, std::uint64_t microseconds) {
        call(login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Set", "ssv",
             "org.freedesktop.login1.Manager", "ScheduledShutdown", "(st)", type, microseconds);
        return backend.scheduledShutdown();
    };
    // The sub-second part is kept so that any loss of microsecond precision in the conversion
    // would show.
    const std::uint64_t microseconds = 1'900'000'000'123'456;
    const std::chrono::system_clock::time_point dueAt{std::chrono::microseconds(microseconds)};
    EXPECT_EQ(schedule("reboot", microseconds), PendingPowerAction(PowerAction::reboot, dueAt));
    EXPECT_EQ(schedule("poweroff", microseconds), PendingPowerAction(PowerAction::shutdown, dueAt));
    // Only "reboot" and "poweroff" map to actions; every type listed here gives nullopt.
    for (const auto* unnamed : {"", "halt", "kexec", "dry-reboot"}) {
        EXPECT_EQ(schedule(unnamed, microseconds), std::nullopt) << unnamed;
    }
}

TEST_F(LogindPowerTest, WithoutLogindThePowerServiceIsUnavailable) {
    // No mock was started, so logind is absent.
    EXPECT_EQ(backend.perform(PowerAction::sleep).error().kind, ActionErrorKind::serviceUnavailable);
}

class UPowerTest : public SystemBusTest {
protected:
    void startUPower(const std::string& parameters = "{}") {
        mock = std::make_unique<DBusMock>(
            systemBus, "org.freedesktop.UPower",
            std::vector<std::string>{"--template", "upower", "--parameters", parameters},
            directory / "upower.log");
    }

    void setUpDisplayDevice(std::uint32_t type, std::uint32_t state, double percentage, bool present) {
        // Only type, state, percentage and presence change between calls; the other values stay
        // fixed. present is passed as int for "b".
        call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
             "SetupDisplayDevice", "uuddddxxbsu", type, state, percentage, 40.0, 80.0, 10.0, std::int64_t{0},
             std::int64_t{3600}, static_cast<int>(present), "battery", std::uint32_t{1});
    }

    UPowerBatteryReader reader{systemBus.address()};
};

TEST_F(UPowerTest, TheDisplayDeviceMakesTheBattery) {
    const BatteryInfo none{false, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(reader.read(), none) << "no UPower";
    startUPower();
    EXPECT_EQ(reader.read(), none) << "no battery present";

    setUpDisplayDevice(2, 1, 47.6, true);
    // Type 2, state 1 at 47.6% gives 48, rounded to nearest. The third value is true in this state
    // only, and the fourth is true while OnBattery is not set.
    EXPECT_EQ(reader.read(), (BatteryInfo{true, 48, true, true}));

    setUpDisplayDevice(2, 2, 12.4, true);
    setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery",
                "b", 1);
    // State 2 with OnBattery true: 12.4 rounds down to 12, and both flags are false.
    EXPECT_EQ(reader.read(), (BatteryInfo{true, 12, false, false}));

    setUpDisplayDevice(2, 4, 100.0, true);
    setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery",
                "b", 0);
    // State 4 with OnBattery false: the third value is false and the fourth true.
    EXPECT_EQ(reader.read(), (BatteryInfo{true, 100, false, true})) << "fully charged";

    setUpDisplayDevice(3, 2, 90.0, true);
    // Type 3 yields no battery, even though it is present.
    EXPECT_EQ(reader.read(), none) << "a UPS is not the machine's battery";
}

} // namespace
} // namespace lumivane::daemon::actions
