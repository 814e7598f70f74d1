#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace lumivane::daemon::actions {

// One reading of the machine's battery.
//
// Linux backend (UPowerBatteryReader): UPower's display device and OnBattery.
// macOS backend (PmsetBatteryReader): `pmset -g batt`.
class BatteryReader {
public:
    virtual ~BatteryReader() = default;
    // Never fails: no battery, or no way to ask, is `available` false.
    virtual BatteryInfo read() = 0;
};

// Reads on demand and keeps a reading for a short while, so that a burst of requests reads
// once. A request that comes while another one reads does not wait: it gets the reading
// before, which is none until the first reading has completed.
class CachedBatterySource : public BatterySource {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds defaultMaxAge{5000};

    explicit CachedBatterySource(BatteryReader& reader, std::chrono::milliseconds maxAge = defaultMaxAge,
                                 Clock clock = std::chrono::steady_clock::now);

    std::optional<BatteryInfo> battery() override;

private:
    BatteryReader& reader_;
    std::chrono::milliseconds maxAge_;
    Clock clock_;

    std::mutex lock;
    std::optional<BatteryInfo> latest_;
    std::chrono::steady_clock::time_point readAt_{};
    bool reading_ = false;
};

} // namespace lumivane::daemon::actions
