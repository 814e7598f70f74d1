/*
 * Mirrors the daemon's local-channel pushes into three observable values. Activity events are
 * parsed and applied, error events become cancelFailed, and a lost connection clears everything.
 * Each setter emits its signal only when the value differs, so a repeated identical push notifies
 * nobody. cancelPending only sends a request; whether it worked shows up in the next activity
 * push.
 */
#include "RemoteActivity.h"

#include <QLocale>

namespace lumivane {

namespace {

// Text that does not parse as an ISO date and time gives nullopt, so callers drop the field rather
// than keep an invalid time.
std::optional<QDateTime> utcTime(const std::string& text) {
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    return time.isValid() ? std::optional(time.toUTC()) : std::nullopt;
}

} // namespace

QString RemoteActivity::momentText(const QDateTime& utc) {
    const QDateTime local = utc.toLocalTime();
    const QLocale locale;
    // Compared in local time, so a UTC moment just after local midnight counts as today by the
    // user's clock.
    if (local.date() == QDate::currentDate()) {
        return locale.toString(local.time(), QLocale::ShortFormat);
    }
    return locale.toString(local, QLocale::ShortFormat);
}

RemoteActivity::RemoteActivity(std::unique_ptr<LocalChannelClient> channel, QObject* parent)
    : QObject(parent), channel_(std::move(channel)) {
    connect(channel_.get(), &LocalChannelClient::eventReceived, this, &RemoteActivity::take);
    connect(channel_.get(), &LocalChannelClient::connectedChanged, this, [this](bool connected) {
        // forget runs before connected_ is updated, so its change signals fire first and listeners
        // to connectedChanged already see the cleared values.
        if (!connected) {
            // A daemon that stops drops its pending action and its hold.
            forget();
        }
        if (connected != connected_) {
            connected_ = connected;
            emit connectedChanged();
        }
    });
}

void RemoteActivity::cancelPending() {
    // With no connection the request would go nowhere, so the failure is reported at once through
    // the same signal as a daemon's refusal.
    if (!channel_->isConnected()) {
        emit cancelFailed(tr("Lumivane Server's daemon cannot be reached."));
        return;
    }
    channel_->send(LocalRequest::cancelPending);
}

void RemoteActivity::take(const LocalChannelEvent& event) {
    if (const auto* activity = std::get_if<LocalActivity>(&event)) {
        apply(*activity);
    } else if (const auto* error = std::get_if<LocalChannelError>(&event)) {
        emit cancelFailed(QString::fromStdString(error->error));
    }
    // A cancel's own answer needs nothing: the activity that follows shows it.
}

void RemoteActivity::apply(const LocalActivity& activity) {
    KeepAwake keepAwake{.active = activity.keepAwake.active, .until = std::nullopt};
    // An expiry that fails to parse leaves until empty, which reads as a hold kept until told
    // otherwise.
    if (activity.keepAwake.active && activity.keepAwake.expiresAt) {
        keepAwake.until = utcTime(*activity.keepAwake.expiresAt);
    }
    setKeepAwake(keepAwake);
    std::optional<PendingAction> pending;
    if (activity.pending) {
        const auto action = PowerActions::fromRawValue(activity.pending->action);
        const auto dueAt = utcTime(activity.pending->dueAt);
        // A pending action whose name is unknown or whose due time cannot be read counts as no
        // pending action at all.
        if (action && dueAt) {
            pending = PendingAction{*action, *dueAt};
        }
    }
    setPending(pending);
    setProtectionActive(activity.protectionActive);
}

// Back to the unknown state: no hold, no pending action, and protection nullopt rather than false.
void RemoteActivity::forget() {
    setKeepAwake({});
    setPending(std::nullopt);
    setProtectionActive(std::nullopt);
}

void RemoteActivity::setKeepAwake(KeepAwake keepAwake) {
    if (keepAwake != keepAwake_) {
        keepAwake_ = std::move(keepAwake);
        emit keepAwakeChanged();
    }
}

void RemoteActivity::setPending(std::optional<PendingAction> pending) {
    if (pending != pending_) {
        pending_ = std::move(pending);
        emit pendingChanged();
    }
}

void RemoteActivity::setProtectionActive(std::optional<bool> active) {
    if (active != protectionActive_) {
        protectionActive_ = active;
        emit protectionActiveChanged();
    }
}

} // namespace lumivane
