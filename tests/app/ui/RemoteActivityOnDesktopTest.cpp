// Remote activity reaching the desktop: the pending power action as a notification of a fake
// notification service on a bus of the test's own (a private dbus-daemon), its Cancel going
// back through the local channel and a refused Cancel shown, and the keep-awake hold in the
// tray menu's status line.

#include "FakeLocalChannel.h"
#include "MenuBarExtra.h"
#include "PendingActionNotifier.h"
#include "PrivateBusDaemon.h"
#include "UiFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace lumivane {
namespace {

using testing::processEventsUntil;

struct Notification {
    uint replacesId;
    QString summary;
    QString body;
    QStringList actions;
};

// org.freedesktop.Notifications as a desktop offers it, recording what it is asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::vector<Notification> shown;
    std::vector<uint> closed;

public slots:
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        shown.push_back({replacesId, summary, body, actions});
        return replacesId != 0 ? replacesId : static_cast<uint>(shown.size());
    }
    void CloseNotification(uint id) { closed.push_back(id); }
};

QDBusConnection connectTo(const testing::PrivateBusDaemon& bus, const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name);
}

class RemoteActivityOnDesktopTest : public testing::UiFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.listen());
        appState->remoteActivity().start();
        ASSERT_TRUE(processEventsUntil([this] { return appState->remoteActivity().isConnected(); }));
    }

    // A pending action due `minutes` from now, to the minute (as the daemon rounds nothing,
    // the texts show only hours and minutes).
    void pushPending(const std::string& action, int minutes) {
        dueAt = QDateTime::currentDateTimeUtc().addSecs(60 * minutes);
        daemon.activity.pending =
            PendingPowerActionInfo{.action = action, .dueAt = dueAt.toString(Qt::ISODate).toStdString()};
        daemon.push(daemon.activity);
    }

    testing::FakeLocalChannel daemon{localSocket};
    QDateTime dueAt;
};

TEST_F(RemoteActivityOnDesktopTest, APendingActionIsNotifiedAndItsCancelReachesTheDaemon) {
    const testing::PrivateBusDaemon bus(directory / "bus", testing::PrivateBusDaemon::Type::session);
    QDBusConnection serviceSide = connectTo(bus, "notification-service");
    FakeNotifications service;
    ASSERT_TRUE(serviceSide.registerService(ui::PendingActionNotifier::service));
    ASSERT_TRUE(serviceSide.registerObject(ui::PendingActionNotifier::path, &service,
                                           QDBusConnection::ExportAllSlots));
    const ui::PendingActionNotifier notifier(appState->remoteActivity(), connectTo(bus, "application"));

    pushPending("reboot", 5);
    ASSERT_TRUE(processEventsUntil([&] { return notifier.notificationId().has_value(); }));
    ASSERT_EQ(service.shown.size(), 1U);
    EXPECT_EQ(service.shown[0].replacesId, 0U);
    EXPECT_EQ(service.shown[0].summary,
              QString("This computer will restart at %1.").arg(RemoteActivity::momentText(dueAt.toUTC())));
    EXPECT_EQ(service.shown[0].body,
              "A remote device asked for this through Lumivane Server. Choose Cancel to stop it.");
    EXPECT_EQ(service.shown[0].actions, (QStringList{"cancel", "Cancel"}));

    // Another action in its place replaces the notification.
    const uint id = *notifier.notificationId();
    pushPending("shutdown", 10);
    ASSERT_TRUE(processEventsUntil([&] { return service.shown.size() == 2; }));
    EXPECT_EQ(service.shown[1].replacesId, id);
    EXPECT_TRUE(service.shown[1].summary.startsWith("This computer will shut down at "));

    // Cancel on the notification: the request goes over the local channel.
    QDBusMessage invoked = QDBusMessage::createSignal(ui::PendingActionNotifier::path,
                                                      "org.freedesktop.Notifications", "ActionInvoked");
    invoked << id << QString("cancel");
    ASSERT_TRUE(serviceSide.send(invoked));
    ASSERT_TRUE(processEventsUntil([&] { return !daemon.requests.empty(); }));
    EXPECT_EQ(daemon.requests, std::vector{LocalRequest::cancelPending});

    // Refused: the notification comes back with the reason, and Cancel to try again.
    daemon.push(LocalChannelError{"the service manager refused: Access denied"});
    ASSERT_TRUE(processEventsUntil([&] { return service.shown.size() == 3; }));
    EXPECT_EQ(service.shown[2].replacesId, id);
    EXPECT_EQ(service.shown[2].summary, service.shown[1].summary);
    EXPECT_EQ(service.shown[2].body, "It could not be cancelled: the service manager refused: Access denied\n"
                                     "Choose Cancel to try again.");
    EXPECT_EQ(service.shown[2].actions, (QStringList{"cancel", "Cancel"}));

    // Withdrawn: the notification goes.
    daemon.activity.pending.reset();
    daemon.push(daemon.activity);
    ASSERT_TRUE(processEventsUntil([&] { return !service.closed.empty(); }));
    EXPECT_EQ(service.closed, std::vector{id});
    EXPECT_FALSE(notifier.notificationId().has_value());
    serviceSide.unregisterObject(ui::PendingActionNotifier::path);
    QDBusConnection::disconnectFromBus("notification-service");
    QDBusConnection::disconnectFromBus("application");
}

TEST_F(RemoteActivityOnDesktopTest, TheTrayStatusLineSaysUntilWhenTheMachineIsKeptAwake) {
    const ui::MenuBarExtra tray(*appState);
    const QString daemonState = tray.statusLine();
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(3600);
    daemon.activity.keepAwake = {.active = true, .expiresAt = until.toString(Qt::ISODate).toStdString()};
    daemon.push(daemon.activity);
    const QString expected = daemonState + " \u00b7 Kept awake until " + RemoteActivity::momentText(until);
    EXPECT_TRUE(processEventsUntil([&] { return tray.statusLine() == expected; }))
        << tray.statusLine().toStdString();

    daemon.activity.keepAwake = {.active = true, .expiresAt = std::nullopt};
    daemon.push(daemon.activity);
    EXPECT_TRUE(processEventsUntil([&] { return tray.statusLine() == daemonState + " \u00b7 Kept awake"; }));

    daemon.activity.keepAwake = {.active = false, .expiresAt = std::nullopt};
    daemon.push(daemon.activity);
    EXPECT_TRUE(processEventsUntil([&] { return tray.statusLine() == daemonState; }));
}

} // namespace
} // namespace lumivane

#include "RemoteActivityOnDesktopTest.moc"
