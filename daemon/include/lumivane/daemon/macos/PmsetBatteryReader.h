#pragma once

#include "lumivane/daemon/actions/CachedBatterySource.h"

#include <filesystem>
#include <string_view>

namespace lumivane::daemon::actions {

// `pmset -g batt`: the internal battery's percentage and state, and whether power comes
// from AC.
class PmsetBatteryReader : public BatteryReader {
public:
    explicit PmsetBatteryReader(std::filesystem::path pmset = "/usr/bin/pmset");

    BatteryInfo read() override;

private:
    std::filesystem::path pmset_;
};

// What `pmset -g batt` says: available only with an internal battery that is present.
BatteryInfo batteryFromPmset(std::string_view output);

} // namespace lumivane::daemon::actions
