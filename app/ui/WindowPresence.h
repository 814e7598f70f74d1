#pragma once

#include "ApplicationPresence.h"

namespace lumivane::ui {

// The application's presence on a desktop whose taskbar lists windows, not applications:
// the settings window carries the taskbar entry while it is open, and with the tray icon
// hidden a new launch brings it back. The policy is kept for the logic that decides it.
class WindowPresence final : public ApplicationPresence {
public:
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

} // namespace lumivane::ui
