#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumivane {
class RemoteActivity;
}

namespace lumivane::ui {

// A pending power action asked for from a remote device, as a desktop notification
// (org.freedesktop.Notifications) that says what will happen and when, with a Cancel action
// that withdraws it through the daemon's local channel. A new pending action replaces the
// notification; one that is withdrawn or carried out closes it. A Cancel the daemon refuses, or
// that cannot reach it, shows the notification again with the reason, its Cancel still there
// to try once more. Calls go out without waiting,
// so the desktop's notification service never holds up the application.
class PendingActionNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* cancelActionKey = "cancel";

    explicit PendingActionNotifier(RemoteActivity& activity,
                                   QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);

    // The notification shown now, as the service numbered it.
    std::optional<uint> notificationId() const { return shownId_; }

    // The two texts for the activity's pending action; empty without one.
    QString summary() const;
    QString body() const;

private slots:
    void onPendingChanged();
    void onCancelFailed(const QString& reason);
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void showPending();
    void close();

    RemoteActivity& activity_;
    QDBusConnection bus_;
    std::optional<uint> shownId_;
    // Why the last Cancel of the pending action shown did not withdraw it.
    QString cancelFailure_;
    // A Notify call is on its way; what it answers is taken as the shown notification.
    bool notifying_ = false;
    bool changedMeanwhile_ = false;
};

} // namespace lumivane::ui
