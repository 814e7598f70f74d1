#pragma once

#include "lumivane/daemon/actions/CachedBatterySource.h"
#include "lumivane/daemon/linux/SystemBus.h"

#include <optional>
#include <string>

namespace lumivane::daemon::actions {

// UPower's display device (the battery as the desktop shows it: IsPresent, Type, Percentage,
// State) and its OnBattery. Available only when a battery is present; percent rounded;
// charging when the state is "charging"; on AC power when not on battery.
class UPowerBatteryReader : public BatteryReader {
public:
    explicit UPowerBatteryReader(std::optional<std::string> systemBusAddress = std::nullopt);

    BatteryInfo read() override;

private:
    SystemBus bus_;
};

} // namespace lumivane::daemon::actions
