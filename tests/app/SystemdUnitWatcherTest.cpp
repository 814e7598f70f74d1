// The watcher against python3-dbusmock's systemd on a bus of the test's own: the manager's
// signals for the daemon's unit reach the application once per burst, other units' never.

#include "SystemdUnitWatcher.h"

#include "EventLoopWaiting.h"
#include "MockedSystemService.h"
#include "TemporaryDirectory.h"

#include <QDBusMessage>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::processEventsFor;
using testing::processEventsUntil;

const QString daemonUnit = QStringLiteral("kestrin.lumivane-server.service");

class SystemdUnitWatcherTest : public ::testing::Test {
protected:
    // Adds both units to dbusmock's systemd so the manager can start and stop them;
    // "other.service" is the unit the watcher must ignore.
    void SetUp() override {
        for (const QString& unit : {daemonUnit, QStringLiteral("other.service")}) {
            QDBusMessage add =
                QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                               "org.freedesktop.DBus.Mock", "AddMockUnit");
            add << unit;
            ASSERT_EQ(connection_.call(add).type(), QDBusMessage::ReplyMessage);
        }
    }

    // Calls a Manager method with the job mode "replace" and gives back the reply, so callers can
    // check it was not an error.
    QDBusMessage callUnitMethod(const QString& method, const QString& unit) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                           "org.freedesktop.systemd1.Manager", method);
        call << unit << QStringLiteral("replace");
        return connection_.call(call);
    }

    testing::TemporaryDirectory directory_;
    // Built after directory_, whose path it uses; connection_ below then binds to this object's
    // connection.
    testing::MockedSystemService systemd_{
        directory_.path(), "org.freedesktop.systemd1", {"--template", "systemd"}};
    QDBusConnection& connection_ = systemd_.connection();
};

TEST_F(SystemdUnitWatcherTest, TheDaemonsUnitStartingOrStoppingIsOneChangeOtherUnitsAreNone) {
    SystemdUnitWatcher watcher(connection_, daemonUnit);
    int changes = 0;
    QObject::connect(&watcher, &DaemonJobWatcher::changed, [&] { ++changes; });
    // The watcher follows the object the manager names once it has asked.
    processEventsFor(300ms);

    ASSERT_EQ(callUnitMethod("StartUnit", "other.service").type(), QDBusMessage::ReplyMessage);
    // Three settle intervals, long enough for any debounced change to have fired.
    processEventsFor(std::chrono::milliseconds(3 * SystemdUnitWatcher::settleMilliseconds));
    EXPECT_EQ(changes, 0);

    ASSERT_EQ(callUnitMethod("StartUnit", daemonUnit).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(processEventsUntil([&] { return changes == 1; }, 5s));
    // A stop and a start sent back to back fall inside one settle interval.
    ASSERT_EQ(callUnitMethod("StopUnit", daemonUnit).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(callUnitMethod("StartUnit", daemonUnit).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(processEventsUntil([&] { return changes == 2; }, 5s));
    // Waits again so a late second signal from the same burst would show.
    processEventsFor(std::chrono::milliseconds(3 * SystemdUnitWatcher::settleMilliseconds));
    EXPECT_EQ(changes, 2) << "a stop and a start in one burst are one change";
}

// Characters other than letters and digits become "_" and two hex digits, a leading digit is
// escaped too, and "_" itself is escaped.
TEST(SystemdUnitObjectPath, EscapesTheNameAsSystemdDoes) {
    const std::vector<std::pair<QString, QString>> cases{
        {"kestrin.lumivane-server.service",
         "/org/freedesktop/systemd1/unit/kestrin_2elumivane_2dserver_2eservice"},
        {"1a.service", "/org/freedesktop/systemd1/unit/_31a_2eservice"},
        {"a_b.service", "/org/freedesktop/systemd1/unit/a_5fb_2eservice"},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_EQ(SystemdUnitWatcher::unitObjectPath(name), path) << name.toStdString();
    }
}

} // namespace
} // namespace lumivane
