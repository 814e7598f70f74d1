#pragma once

#include "LocalChannelClient.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace lumivane {

// What remote devices have the machine do, as the daemon's local channel tells it: the
// keep-awake hold, the pending power action and whether the API is protected. The tray's
// status line, the pending action's notification and the Service page's warning read it.
// Nothing is known while the daemon cannot be reached (not installed, stopped, or this user
// is not the one at the screen). Main thread only; changes notify only when a value changes.
class RemoteActivity : public QObject {
    Q_OBJECT

public:
    struct KeepAwake {
        bool active = false;
        // Absent while kept awake until told otherwise.
        std::optional<QDateTime> until;
        bool operator==(const KeepAwake&) const = default;
    };
    struct PendingAction {
        PowerAction action = PowerAction::shutdown;
        QDateTime dueAt;
        bool operator==(const PendingAction&) const = default;
    };

    explicit RemoteActivity(
        std::unique_ptr<LocalChannelClient> channel = std::make_unique<LocalChannelClient>(),
        QObject* parent = nullptr);

    // Connects; the daemon's pushes follow.
    void start() { channel_->start(); }

    bool isConnected() const { return connected_; }
    const KeepAwake& keepAwake() const { return keepAwake_; }
    const std::optional<PendingAction>& pending() const { return pending_; }
    // Nothing while not connected.
    std::optional<bool> protectionActive() const { return protectionActive_; }

    // Asks the daemon to withdraw the pending action; the activity that follows says whether
    // it did. A refusal or failure comes as cancelFailed.
    void cancelPending();

    LocalChannelClient& channel() { return *channel_; }

    // A moment in the user's words: the local time when it is today, else the date and time.
    static QString momentText(const QDateTime& utc);

signals:
    void connectedChanged();
    void keepAwakeChanged();
    void pendingChanged();
    void protectionActiveChanged();
    void cancelFailed(const QString& reason);

private:
    void take(const LocalChannelEvent& event);
    void apply(const LocalActivity& activity);
    void forget();
    void setKeepAwake(KeepAwake keepAwake);
    void setPending(std::optional<PendingAction> pending);
    void setProtectionActive(std::optional<bool> active);

    std::unique_ptr<LocalChannelClient> channel_;
    bool connected_ = false;
    KeepAwake keepAwake_;
    std::optional<PendingAction> pending_;
    std::optional<bool> protectionActive_;
};

} // namespace lumivane
