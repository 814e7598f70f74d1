/*
 * Wraps the keep-awake and power ports so that each change made through them calls the listener.
 * It also builds the snapshot of local activity that the listener's side reads back.
 */
#include "lumivane/daemon/local/ActivityFeed.h"

#include "lumivane/daemon/api/ControlCommands.h"

#include <algorithm>

namespace lumivane::daemon::local {

ActivityFeed::ActivityFeed(actions::ActionPorts ports, std::function<bool()> protectionActive)
    : ports_(ports), protectionActive_(std::move(protectionActive)) {}

// nextDeadline is the earlier of the pending action's due time and an active keep-awake's expiry.
// For example, an action due in five minutes and a keep-awake ending in two give the two-minute
// one. An expiry text that does not parse is left out.
ActivityFeed::Snapshot ActivityFeed::current() {
    Snapshot snapshot{
        .activity = {.keepAwake = ports_.keepAwake.current(),
                     .pending = std::nullopt,
                     .protectionActive = protectionActive_ ? protectionActive_() : false},
        .nextDeadline = std::nullopt,
    };
    const auto pending = ports_.power.pending();
    snapshot.activity.pending = api::pendingInfo(pending);
    if (pending) {
        snapshot.nextDeadline = pending->dueAt;
    }
    if (snapshot.activity.keepAwake.active && snapshot.activity.keepAwake.expiresAt) {
        if (const auto expires = api::parseUtcTimeText(*snapshot.activity.keepAwake.expiresAt)) {
            snapshot.nextDeadline = snapshot.nextDeadline ? std::min(*snapshot.nextDeadline, *expires) : *expires;
        }
    }
    return snapshot;
}

// Does nothing while no listener is set.
void ActivityFeed::changed() const {
    if (listener_) {
        listener_();
    }
}

actions::ActionResult<KeepAwakeInfo> ActivityFeed::KeepAwake::apply(const KeepAwakeDurationMode& mode) {
    // The listener runs after the port call whether that call succeeded or failed, so failed
    // attempts are announced too.
    auto result = feed_.ports_.keepAwake.apply(mode);
    feed_.changed();
    return result;
}

actions::ActionResult<std::optional<actions::PendingPowerAction>>
ActivityFeed::Power::request(PowerAction action, std::chrono::seconds delay) {
    auto result = feed_.ports_.power.request(action, delay);
    feed_.changed();
    return result;
}

actions::ActionResult<bool> ActivityFeed::Power::cancel() {
    auto result = feed_.ports_.power.cancel();
    feed_.changed();
    return result;
}

} // namespace lumivane::daemon::local
