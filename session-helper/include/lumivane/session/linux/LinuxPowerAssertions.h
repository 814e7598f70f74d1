#pragma once

#include "lumivane/dbus/DBusConnection.h"
#include "lumivane/session/PowerAssertions.h"

#include <cstdint>
#include <optional>
#include <ostream>

namespace lumivane::session {

struct LinuxPowerAssertionSettings {
    dbus::DBusEndpoint sessionBus{dbus::BusKind::session, std::nullopt};
    dbus::DBusEndpoint systemBus{dbus::BusKind::system, std::nullopt};
};

// Why the holds exist, as the desktop shows it.
inline constexpr const char* keepAwakeReason = "Keep-awake requested through Lumivane Server";

// The display hold is an org.freedesktop.ScreenSaver.Inhibit cookie (the screen saver also
// drops it when our connection closes); the system hold is a logind
// Inhibit("idle", ..., "block") file descriptor, held for as long as it stays open. A session
// bus without any org.freedesktop.ScreenSaver service needs no display hold: creating it
// succeeds without a cookie, and the idle hold does the work.
class LinuxPowerAssertions : public PowerAssertions {
public:
    LinuxPowerAssertions(const LinuxPowerAssertionSettings& settings, std::ostream& errors);
    ~LinuxPowerAssertions() override;
    LinuxPowerAssertions(const LinuxPowerAssertions&) = delete;
    LinuxPowerAssertions& operator=(const LinuxPowerAssertions&) = delete;

    bool create(PowerAssertionType type) override;
    void release(PowerAssertionType type) override;

private:
    bool inhibitScreenSaver();
    bool inhibitIdle();

    dbus::LazyBusConnection sessionBus_;
    dbus::LazyBusConnection systemBus_;
    std::ostream& errors_;
    std::optional<std::uint32_t> screenSaverCookie_;
    int idleInhibitor_ = -1;
};

} // namespace lumivane::session
