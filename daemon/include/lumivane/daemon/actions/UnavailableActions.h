#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"

namespace lumivane::daemon::actions {

// The action ports of a daemon built without action backends for its platform: the control
// API answers, but every action is refused as not available here (409), the battery is never
// read and nothing is held or pending.
class UnavailableActions final : public UserSessionActions,
                                 public KeepAwakeControl,
                                 public PowerControl,
                                 public BatterySource {
public:
    ActionPorts ports() { return {*this, *this, *this, *this}; }

    ActionResult<> lockScreen() override { return refused(); }
    ActionResult<> pressMediaKey(MediaKey) override { return refused(); }
    ActionResult<KeepAwakeInfo> apply(const KeepAwakeDurationMode&) override { return refused(); }
    KeepAwakeInfo current() override { return {.active = false, .expiresAt = {}}; }
    ActionResult<std::optional<PendingPowerAction>> request(PowerAction, std::chrono::seconds) override {
        return refused();
    }
    std::optional<PendingPowerAction> pending() override { return std::nullopt; }
    ActionResult<bool> cancel() override { return false; }
    std::optional<BatteryInfo> battery() override { return std::nullopt; }

private:
    static std::unexpected<ActionError> refused() {
        return std::unexpected(ActionError{ActionErrorKind::notAvailable, "Not available in this build"});
    }
};

} // namespace lumivane::daemon::actions
