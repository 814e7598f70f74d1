#pragma once

// The user interface's side of the application-wide logic, as a test sees it: a presence that
// remembers its policy, a window list with or without a visible settings window, and a
// presenter that counts its calls.

#include "ApplicationPresence.h"

#include <memory>
#include <vector>

namespace lumivane::testing {

class FakePresence final : public ApplicationPresence {
public:
    explicit FakePresence(ActivationPolicy initial = ActivationPolicy::regular) : policy(initial) {}

    ActivationPolicy policy;
    std::vector<ActivationPolicy> changes;

    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy wanted) override {
        policy = wanted;
        changes.push_back(wanted);
    }
};

class FakeWindows final : public SettingsWindowQuery {
public:
    bool settingsWindowVisible = false;
    bool hasVisibleSettingsWindow() const override { return settingsWindowVisible; }
};

struct FakeShell {
    std::shared_ptr<FakePresence> presence = std::make_shared<FakePresence>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<std::vector<int>> presentations = std::make_shared<std::vector<int>>();

    ApplicationShell shell() const {
        return {presence, windows, [calls = presentations](int retries) {
                    calls->push_back(retries);
                }};
    }
};

} // namespace lumivane::testing
