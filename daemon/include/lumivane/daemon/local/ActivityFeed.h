#pragma once

#include "lumivane/LocalChannel.h"
#include "lumivane/daemon/actions/ActionPorts.h"

#include <chrono>
#include <functional>
#include <optional>

namespace lumivane::daemon::local {

// The machine's remote activity as the local channel shows it: the keep-awake hold, the
// pending power action and whether the API is protected. The feed stands in front of the
// keep-awake and power ports that the API is given, so every change made through them is told
// at once, without anyone polling; ends the backends reach on their own (a hold that expires,
// an action carried out) are found by looking again at the deadlines the snapshot names.
class ActivityFeed {
public:
    struct Snapshot {
        LocalActivity activity;
        // The earliest moment something is due to change by itself.
        std::optional<std::chrono::system_clock::time_point> nextDeadline;
        bool operator==(const Snapshot&) const = default;
    };

    // `protectionActive` reads api-auth.json's state as the API sees it.
    ActivityFeed(actions::ActionPorts ports, std::function<bool()> protectionActive);
    ActivityFeed(const ActivityFeed&) = delete;
    ActivityFeed& operator=(const ActivityFeed&) = delete;

    // The ports to give the API: keep-awake and power go through the feed.
    actions::ActionPorts ports() { return {ports_.session, keepAwake_, power_, ports_.battery}; }

    // From the ports' memory, without waiting.
    Snapshot current();

    // Withdraws the pending power action through the feed; may block as the port does.
    actions::ActionResult<bool> cancelPending() { return power_.cancel(); }

    // Called, on the thread that made it, after each change through the feed and after
    // changed(). Set once, before the ports are used.
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }
    // Something the feed cannot see changed (a new api-auth.json).
    void changed() const;

private:
    class KeepAwake final : public actions::KeepAwakeControl {
    public:
        explicit KeepAwake(ActivityFeed& feed) : feed_(feed) {}
        actions::ActionResult<KeepAwakeInfo> apply(const KeepAwakeDurationMode& mode) override;
        KeepAwakeInfo current() override { return feed_.ports_.keepAwake.current(); }

    private:
        ActivityFeed& feed_;
    };
    class Power final : public actions::PowerControl {
    public:
        explicit Power(ActivityFeed& feed) : feed_(feed) {}
        actions::ActionResult<std::optional<actions::PendingPowerAction>>
        request(PowerAction action, std::chrono::seconds delay) override;
        std::optional<actions::PendingPowerAction> pending() override { return feed_.ports_.power.pending(); }
        actions::ActionResult<bool> cancel() override;

    private:
        ActivityFeed& feed_;
    };

    actions::ActionPorts ports_;
    std::function<bool()> protectionActive_;
    std::function<void()> listener_;
    KeepAwake keepAwake_{*this};
    Power power_{*this};
};

} // namespace lumivane::daemon::local
