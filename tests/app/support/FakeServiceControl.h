#pragma once

// A service manager whose answer the test sets, and which notes when it was asked.

#include "lumivane/ServiceControl.h"

#include <QElapsedTimer>
#include <vector>

namespace lumivane::testing {

class FakeServiceControl final : public ServiceControl {
public:
    explicit FakeServiceControl(ServiceJobState initial = ServiceJobState::stopped) : state(initial) {
        clock.start();
    }

    ServiceJobState probe() const override {
        probeTimes.push_back(clock.elapsed());
        return state;
    }
    std::expected<void, ServiceControlError> load(const std::filesystem::path&) const override { return {}; }
    std::expected<void, ServiceControlError> unload() const override { return {}; }

    ServiceJobState state;
    mutable std::vector<qint64> probeTimes; // milliseconds on `clock`
    QElapsedTimer clock;
};

} // namespace lumivane::testing
