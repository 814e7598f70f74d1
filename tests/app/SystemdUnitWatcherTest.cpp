// The watcher against python3-dbusmock's systemd on a bus of the test's own: the manager's
// signals for the daemon's unit reach the application once per burst, other units' never.

#include "SystemdUnitWatcher.h"

#include "ChildProcess.h"
#include "EventLoopWaiting.h"
#include "PrivateBusDaemon.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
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
    SystemdUnitWatcherTest()
        : bus_(directory_.path(), testing::PrivateBusDaemon::Type::session),
          manager_(testing::ChildProcess::Options{
              // Debian's interpreter: it is the one that has dbusmock.
              .program = "/usr/bin/python3",
              .arguments = {"-m", "dbusmock", "--session", "--template", "systemd"},
              .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}},
              .logFile = directory_.path() / "systemd-mock.log",
          }),
          connection_(QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), "systemd-mock")) {
    }

    ~SystemdUnitWatcherTest() override { QDBusConnection::disconnectFromBus("systemd-mock"); }

    void SetUp() override {
        ASSERT_TRUE(connection_.isConnected());
        ASSERT_TRUE(processEventsUntil(
            [&] { return connection_.interface()->isServiceRegistered("org.freedesktop.systemd1").value(); },
            20s))
            << manager_.log();
        for (const QString& unit : {daemonUnit, QStringLiteral("other.service")}) {
            ASSERT_EQ(callManager("org.freedesktop.DBus.Mock", "AddMockUnit", unit).type(),
                      QDBusMessage::ReplyMessage);
        }
    }

    QDBusMessage callManager(const QString& interface, const QString& method, const QVariant& argument) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.systemd1",
                                                           "/org/freedesktop/systemd1", interface, method);
        call << argument;
        if (method.endsWith("Unit") && interface.endsWith("Manager")) {
            call << QStringLiteral("replace");
        }
        return connection_.call(call);
    }

    QDBusMessage callUnitMethod(const QString& method, const QString& unit) {
        return callManager("org.freedesktop.systemd1.Manager", method, unit);
    }

    testing::TemporaryDirectory directory_;
    testing::PrivateBusDaemon bus_;
    testing::ChildProcess manager_;
    QDBusConnection connection_;
};

TEST_F(SystemdUnitWatcherTest, TheDaemonsUnitStartingOrStoppingIsOneChangeOtherUnitsAreNone) {
    SystemdUnitWatcher watcher(connection_, daemonUnit);
    int changes = 0;
    QObject::connect(&watcher, &DaemonJobWatcher::changed, [&] { ++changes; });
    // The watcher follows the object the manager names once it has asked.
    processEventsFor(300ms);

    ASSERT_EQ(callUnitMethod("StartUnit", "other.service").type(), QDBusMessage::ReplyMessage);
    processEventsFor(std::chrono::milliseconds(3 * SystemdUnitWatcher::settleMilliseconds));
    EXPECT_EQ(changes, 0);

    ASSERT_EQ(callUnitMethod("StartUnit", daemonUnit).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(processEventsUntil([&] { return changes == 1; }, 5s));
    ASSERT_EQ(callUnitMethod("StopUnit", daemonUnit).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(callUnitMethod("StartUnit", daemonUnit).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(processEventsUntil([&] { return changes == 2; }, 5s));
    processEventsFor(std::chrono::milliseconds(3 * SystemdUnitWatcher::settleMilliseconds));
    EXPECT_EQ(changes, 2) << "a stop and a start in one burst are one change";
}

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
