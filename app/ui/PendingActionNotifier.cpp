/*
 * Shows a desktop notification for the pending remote power action through the freedesktop
 * Notifications service on the given bus. The notification is replaced whenever the pending action
 * or a cancel failure changes, and closed when nothing is pending. Only one Notify call runs at a
 * time; changes that arrive meanwhile are collected and sent once the reply has numbered the
 * notification. Choosing the Cancel action on the notification that was shown cancels the pending
 * action, and a notification closed elsewhere is forgotten.
 */
#include "PendingActionNotifier.h"

#include "RemoteActivity.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <utility>

namespace lumivane::ui {

namespace {

constexpr const char* interface = "org.freedesktop.Notifications";

} // namespace

PendingActionNotifier::PendingActionNotifier(RemoteActivity& activity, QDBusConnection bus, QObject* parent)
    : QObject(parent), activity_(activity), bus_(std::move(bus)) {
    // These signals come for every application's notifications; the handlers keep only those whose
    // id matches shownId_.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
    connect(&activity_, &RemoteActivity::pendingChanged, this, &PendingActionNotifier::onPendingChanged);
    connect(&activity_, &RemoteActivity::cancelFailed, this, &PendingActionNotifier::onCancelFailed);
    showPending();
}

QString PendingActionNotifier::summary() const {
    const auto& pending = activity_.pending();
    // With nothing pending the summary is empty.
    if (!pending) {
        return {};
    }
    const QString when = RemoteActivity::momentText(pending->dueAt);
    switch (pending->action) {
    case PowerAction::shutdown:
        return tr("This computer will shut down at %1.").arg(when);
    case PowerAction::reboot:
        return tr("This computer will restart at %1.").arg(when);
    case PowerAction::sleep:
        return tr("This computer will go to sleep at %1.").arg(when);
    case PowerAction::hibernate:
        return tr("This computer will hibernate at %1.").arg(when);
    case PowerAction::lock:
        return tr("The screen will lock at %1.").arg(when);
    }
    // Reached only with an action value that no case handles.
    return {};
}

QString PendingActionNotifier::body() const {
    if (!activity_.pending()) {
        return {};
    }
    if (!cancelFailure_.isEmpty()) {
        // A failed cancel keeps the notification up, now carrying the reason and an invitation to
        // try again.
        return tr("It could not be cancelled: %1\nChoose Cancel to try again.").arg(cancelFailure_);
    }
    return tr("A remote device asked for this through Lumivane Server. Choose Cancel to stop it.");
}

void PendingActionNotifier::onPendingChanged() {
    // A new or removed pending action makes any old cancel failure out of date.
    cancelFailure_.clear();
    showPending();
}

void PendingActionNotifier::onCancelFailed(const QString& reason) {
    // A failure that arrives after the action has gone has nothing left to show.
    if (!activity_.pending()) {
        return;
    }
    cancelFailure_ = reason;
    showPending();
}

void PendingActionNotifier::showPending() {
    // Sending another Notify before the reply has given shownId_ could create a second
    // notification instead of replacing the first one.
    if (notifying_) {
        // Once the call on its way has answered, with the notification it numbered.
        changedMeanwhile_ = true;
        return;
    }
    if (!activity_.pending()) {
        close();
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    // Stays on screen until it is answered: the machine is about to go away.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lumivane-server"));
    // A replaces_id of 0 asks for a new notification and a known id replaces that one; actions
    // come in key and label pairs; an expire timeout of 0 means the notification does not expire.
    notify << tr("Lumivane Server") << shownId_.value_or(0U) << QStringLiteral("lumivane-server") << summary()
           << body() << QStringList{QString::fromLatin1(cancelActionKey), tr("Cancel")} << hints << int(0);
    notifying_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        notifying_ = false;
        const QDBusPendingReply<uint> reply = *call;
        // On an error shownId_ keeps its earlier value, or stays empty.
        if (!reply.isError()) {
            shownId_ = reply.value();
        }
        // Without a notification service there is nothing to show; the remote page still
        // shows the pending action.
        if (std::exchange(changedMeanwhile_, false)) {
            showPending();
        }
    });
}

void PendingActionNotifier::close() {
    // Nothing has been shown, or it was already closed or dismissed.
    if (!shownId_) {
        return;
    }
    QDBusMessage closing =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    closing << *shownId_;
    // Cleared before the call, so a later Notify starts a new notification rather than replacing
    // the one being closed.
    shownId_.reset();
    bus_.asyncCall(closing);
}

void PendingActionNotifier::onActionInvoked(uint id, const QString& actionKey) {
    // Actions on other notifications, or with another key, are ignored.
    if (shownId_ && id == *shownId_ && actionKey == QLatin1String(cancelActionKey)) {
        activity_.cancelPending();
    }
}

void PendingActionNotifier::onNotificationClosed(uint id, uint) {
    // Closed by the user or the server: the next Notify has nothing to replace and starts with id
    // 0.
    if (shownId_ && id == *shownId_) {
        shownId_.reset();
    }
}

} // namespace lumivane::ui
