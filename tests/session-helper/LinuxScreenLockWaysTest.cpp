/*
 * Tests the Linux screen-lock chain that makeLinuxScreenLockWays builds and ScreenLocker runs. The
 * chain first calls Lock on a logind session and counts it only once LockedHint turns true. It
 * then tries the org.freedesktop and org.gnome screen savers on the session bus, and last the
 * xdg-screensaver tool, whose exit status decides the result. Every test uses private system and
 * session buses, D-Bus mocks, a fake xdg-screensaver script in a temporary directory and a stream
 * that collects error text. The tests check which services were called, the final status, and
 * which failures are reported.
 */
#include "lumivane/session/linux/LinuxScreenLockWays.h"

#include "FakeTool.h"
#include "PrivateDBus.h"
#include "TemporaryDirectory.h"
#include "lumivane/session/ScreenLocker.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace lumivane::session;
namespace dbus = lumivane::dbus;
using namespace lumivane::testing;
using namespace std::chrono_literals;

// Object path and interface of the session "c1" that startLogind registers with the logind mock.
constexpr const char* sessionPath = "/org/freedesktop/login1/session/c1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

// Keeps the recorded calls whose text is exactly `method` or starts with `method` and a space. So
// "GetSession \"c1\"" passes for "GetSession", but a longer method name sharing the prefix, such
// as "GetSessionByPID", does not.
std::vector<std::string> only(const std::vector<std::string>& calls, const std::string& method) {
    std::vector<std::string> matching;
    for (const auto& call : calls) {
        if (call == method || call.starts_with(method + " ")) {
            matching.push_back(call);
        }
    }
    return matching;
}

class LinuxScreenLockWaysTest : public ::testing::Test {
protected:
    // Points every way at this fixture's private buses and fake tool. It fixes the session id to
    // c1 and keeps the confirmation wait short, because the unconfirmed-lock test spends that wait
    // each time the hint stays false.
    LinuxScreenLockSettings settings() const {
        LinuxScreenLockSettings settings;
        settings.systemBus = systemBus.endpoint();
        settings.sessionBus = sessionBus.endpoint();
        settings.sessionId = "c1";
        settings.lockConfirmationWait = 300ms;
        settings.xdgScreensaver = directory / "xdg-screensaver";
        return settings;
    }

    // Builds a fresh chain on each call, so edited settings take effect. Errors from all calls
    // pile up in the one `errors` stream.
    int lock(const LinuxScreenLockSettings& chosen) {
        return ScreenLocker(makeLinuxScreenLockWays(chosen, errors)).lock();
    }

    // logind with one session "c1" whose Lock, as in the template, only emits its signal.
    std::unique_ptr<DBusMock> startLogind() {
        auto logind = std::make_unique<DBusMock>(systemBus, "org.freedesktop.login1",
                                                 std::vector<std::string>{"--template", "logind"},
                                                 directory / "logind.log");
        // "ssusb" packs session id c1, seat0, uid 1000, user "tester" and 1 for the final boolean.
        const auto added = systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c1",
                                                   "seat0", std::uint32_t{1000}, "tester", 1);
        // EXPECT rather than ASSERT, since gtest's ASSERT can only be used in functions returning
        // void; the bus error is printed on failure.
        EXPECT_TRUE(added) << (added ? "" : added.error().message);
        return logind;
    }

    // A screen saver on the session bus whose Lock runs `code`.
    std::unique_ptr<DBusMock> startScreenSaver(const std::string& name, const std::string& path,
                                               const std::string& code = "") {
        // The mock owns `name` and serves `path` with an interface of the same name, logging to a
        // file named after the service.
        auto saver = std::make_unique<DBusMock>(sessionBus, name, std::vector<std::string>{name, path, name},
                                                directory / (name + ".log"));
        saver->addMethod(path, "", "Lock", "", "", code);
        return saver;
    }

    std::unique_ptr<DBusMock> startFreedesktopScreenSaver(const std::string& code = "") {
        return startScreenSaver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", code);
    }
    std::unique_ptr<DBusMock> startGnomeScreenSaver() {
        return startScreenSaver("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
    }

    // Declared first so that it is built before the buses and the tool placed inside it, as
    // members are built in declaration order.
    TemporaryDirectory directory;
    PrivateBus systemBus{directory / "system", dbus::BusKind::system};
    PrivateBus sessionBus{directory / "session", dbus::BusKind::session};
    // The path of this tool equals settings().xdgScreensaver; it succeeds until a test changes its
    // body.
    FakeTool xdgScreensaver{directory.path(), "xdg-screensaver", "exit 0"};
    std::ostringstream errors;
};

TEST_F(LinuxScreenLockWaysTest, LogindLockCountsWhenTheLockedHintTurnsTrue) {
    const auto logind = startLogind();
    // Overrides the template's Lock so that it sets LockedHint, which is the confirmation the
    // logind way waits for.
    logind->addMethod(
        sessionPath, sessionInterface, "Lock", "", "",
        "self.UpdateProperties('org.freedesktop.login1.Session', {'LockedHint': dbus.Boolean(True)})");
    const auto freedesktop = startFreedesktopScreenSaver();
    EXPECT_EQ(lock(settings()), 0);
    // GetSession is asked with the configured id, and only once.
    EXPECT_EQ(only(logind->calls(), "GetSession"), std::vector<std::string>{"GetSession \"c1\""});
    EXPECT_EQ(only(logind->calls(), "Lock").size(), 1U);
    // A confirmed logind lock ends the chain, so no later way is tried.
    EXPECT_TRUE(freedesktop->calls().empty());
    EXPECT_TRUE(xdgScreensaver.invocations().empty());
    EXPECT_EQ(errors.str(), "");
}

TEST_F(LinuxScreenLockWaysTest, UnconfirmedLogindLockFallsThroughToTheScreenSaver) {
    const auto logind = startLogind();
    const auto freedesktop = startFreedesktopScreenSaver();
    const auto gnome = startGnomeScreenSaver();
    // Dropping the id makes the chain ask for "auto", which this mock does not know, so the logind
    // way is skipped.
    auto withoutSessionId = settings();
    withoutSessionId.sessionId.reset();
    // Without an id the caller's own session is asked for; the mock has none by that name.
    EXPECT_EQ(lock(withoutSessionId), 0);
    EXPECT_EQ(only(logind->calls(), "GetSession"), std::vector<std::string>{"GetSession \"auto\""});

    // This time c1 exists and gets Lock, but the template's Lock leaves LockedHint false, so after
    // the wait the screen saver is tried.
    EXPECT_EQ(lock(settings()), 0);
    EXPECT_EQ(only(logind->calls(), "Lock").size(), 1U) << "c1 was asked, but its hint stayed false";
    // One Lock from each of the two runs; its success stops the chain before gnome.
    EXPECT_EQ(freedesktop->calls(), (std::vector<std::string>{"Lock", "Lock"}));
    EXPECT_TRUE(gnome->calls().empty());
    EXPECT_TRUE(xdgScreensaver.invocations().empty());
    EXPECT_EQ(errors.str(), "");
}

TEST_F(LinuxScreenLockWaysTest, GnomeScreenSaverWhenNothingBeforeItIsThere) {
    const auto gnome = startGnomeScreenSaver();
    EXPECT_EQ(lock(settings()), 0);
    EXPECT_EQ(gnome->calls(), std::vector<std::string>{"Lock"});
    EXPECT_TRUE(xdgScreensaver.invocations().empty());
    EXPECT_EQ(errors.str(), "") << "a service that is not there is no error";
}

TEST_F(LinuxScreenLockWaysTest, XdgScreensaverLastAndItsStatusDecides) {
    // A D-Bus error from the screen saver moves the chain on to xdg-screensaver and prints
    // nothing, as the later check of `errors` shows.
    const auto freedesktop =
        startFreedesktopScreenSaver("raise dbus.exceptions.DBusException('no', name='org.example.Refused')");
    EXPECT_EQ(lock(settings()), 0);
    EXPECT_EQ(xdgScreensaver.invocations(), (std::vector<std::vector<std::string>>{{"lock"}}));

    // The tool's exit status becomes the result: exit 1 gives 1.
    xdgScreensaver.setBody("exit 1");
    EXPECT_EQ(lock(settings()), 1);
    EXPECT_EQ(std::ranges::count(freedesktop->calls(), std::string("Lock")), 2);
    auto noTool = settings();
    // A tool path with no file behind it gives 1 without a message.
    noTool.xdgScreensaver = directory / "missing";
    EXPECT_EQ(lock(noTool), 1);
    EXPECT_EQ(errors.str(), "");
}

// The daemon gives the helper no display variables but logind's DISPLAY: xdg-screensaver,
// which talks to the display, gets those it lacks from the user's service manager, and
// nothing else of its environment.
TEST_F(LinuxScreenLockWaysTest, XdgScreensaverGetsTheDisplayFromTheUsersServiceManager) {
    // DISPLAY set, WAYLAND_DISPLAY unset, XAUTHORITY empty and EDITOR unset, so each kind of gap
    // is covered.
    const EnvironmentOverride display("DISPLAY", ":4");
    const EnvironmentOverride wayland("WAYLAND_DISPLAY", std::nullopt);
    const EnvironmentOverride authority("XAUTHORITY", "");
    const EnvironmentOverride editor("EDITOR", std::nullopt);
    // The script writes the four values it received to "seen", where the test reads them back.
    xdgScreensaver.setBody("echo \"DISPLAY=$DISPLAY WAYLAND_DISPLAY=$WAYLAND_DISPLAY XAUTHORITY=$XAUTHORITY "
                           "EDITOR=$EDITOR\" > '" +
                           (directory / "seen").string() + "'");
    const auto seen = [&] {
        return readFile(directory / "seen");
    };

    // No service manager on the bus: the tool runs as it is.
    EXPECT_EQ(lock(settings()), 0);
    EXPECT_EQ(seen(), "DISPLAY=:4 WAYLAND_DISPLAY= XAUTHORITY= EDITOR=\n");

    DBusMock manager(
        sessionBus, "org.freedesktop.systemd1",
        {"org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager"},
        directory / "manager.log");
    // EDITOR and HOME are offered too, so the expected output can show that only display variables
    // are taken.
    const auto added = sessionBus.client().call(
        "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.DBus.Mock", "AddProperty",
        "ssv", "org.freedesktop.systemd1.Manager", "Environment", "as", 5, "DISPLAY=:9",
        "WAYLAND_DISPLAY=wayland-3", "XAUTHORITY=/run/user/1000/xauth", "EDITOR=vi", "HOME=/home/someone");
    // ASSERT stops the test here, since without the property the rest would test nothing.
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(lock(settings()), 0);
    // Its own DISPLAY stays; the missing and the empty ones come from the manager.
    EXPECT_EQ(seen(), "DISPLAY=:4 WAYLAND_DISPLAY=wayland-3 XAUTHORITY=/run/user/1000/xauth EDITOR=\n");
    EXPECT_EQ(errors.str(), "");
}

TEST_F(LinuxScreenLockWaysTest, MissingSessionIsReportedAndSkipped) {
    const auto logind = startLogind();
    // GetSession now refuses every id with logind's NoSuchSession error.
    logind->addMethod("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession", "s", "o",
                      "raise dbus.exceptions.DBusException('No session \"%s\" known' % args[0], "
                      "name='org.freedesktop.login1.NoSuchSession')");
    EXPECT_EQ(lock(settings()), 0);
    // The refusal is reported with the service's own message and the logind way is dropped.
    EXPECT_EQ(errors.str(), "No login session found: No session \"c1\" known\n");
    // No screen saver runs on the session bus, so the chain ends at the tool.
    EXPECT_EQ(xdgScreensaver.invocations().size(), 1U);
}

TEST_F(LinuxScreenLockWaysTest, UnreachableBusesAreReportedOnceEach) {
    auto unreachable = settings();
    // Socket paths where no bus listens.
    unreachable.systemBus.address = "unix:path=" + (directory / "no-system-bus").string();
    unreachable.sessionBus.address = "unix:path=" + (directory / "no-session-bus").string();
    // The tool exits 4, yet lock returns 1, so the status is not passed through.
    xdgScreensaver.setBody("exit 4");
    EXPECT_EQ(lock(unreachable), 1);
    // Each bus is reported once, however many ways use it.
    EXPECT_EQ(errors.str(), "Failed to connect to the system bus: No such file or directory\n"
                            "Failed to connect to the session bus: No such file or directory\n");
    EXPECT_EQ(xdgScreensaver.invocations().size(), 1U);
}

} // namespace
