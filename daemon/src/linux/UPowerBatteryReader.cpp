/*
 * Reads battery state from UPower's display device on the system bus into a BatteryInfo. A machine
 * without a present battery, or one where the percentage is missing, gives the unavailable
 * reading. Any bus failure gives that same reading, because read falls back to it.
 */
#include "lumivane/daemon/linux/UPowerBatteryReader.h"

#include <algorithm>
#include <cmath>

namespace lumivane::daemon::actions {

namespace {

constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* upowerPath = "/org/freedesktop/UPower";
constexpr const char* displayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* deviceInterface = "org.freedesktop.UPower.Device";

// UPower's device Type and State values used here.
constexpr std::int64_t batteryType = 2;
constexpr std::int64_t chargingState = 1;

const BatteryInfo unavailable{false, std::nullopt, std::nullopt, std::nullopt};

} // namespace

UPowerBatteryReader::UPowerBatteryReader(std::optional<std::string> systemBusAddress)
    : bus_(std::move(systemBusAddress)) {}

BatteryInfo UPowerBatteryReader::read() {
    const auto reading = bus_.with([](dbus::DBusConnection& bus) -> ActionResult<BatteryInfo> {
        const auto device = bus.allProperties(upower, displayDevicePath, deviceInterface);
        if (!device) {
            return std::unexpected(callFailure("UPower", device.error()));
        }
        const auto percentage = device->number("Percentage");
        // The device counts only when IsPresent is true, Type is the battery value and Percentage
        // is present.
        if (!device->boolean("IsPresent").value_or(false) || device->integer("Type") != batteryType ||
            !percentage) {
            return unavailable;
        }
        // OnBattery lives on UPower's own object. If it cannot be read, whether AC power is
        // present stays unknown instead of failing the whole reading.
        const auto onBattery = bus.property(upower, upowerPath, upower, "OnBattery");
        std::optional<bool> onAcPower;
        if (onBattery && std::holds_alternative<bool>(*onBattery)) {
            onAcPower = !std::get<bool>(*onBattery);
        }
        // The percentage is clamped to 0 through 100 and then rounded, so 99.6 gives 100 and -3
        // gives 0. Charging is true only for the charging State; a missing State gives false.
        return BatteryInfo{true, static_cast<std::int64_t>(std::llround(std::clamp(*percentage, 0.0, 100.0))),
                           device->integer("State") == chargingState, onAcPower};
    });
    return reading.value_or(unavailable);
}

} // namespace lumivane::daemon::actions
