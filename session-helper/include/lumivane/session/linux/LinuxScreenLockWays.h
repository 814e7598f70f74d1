#pragma once

#include "lumivane/dbus/DBusConnection.h"
#include "lumivane/session/ScreenLockWay.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumivane::session {

struct LinuxScreenLockSettings {
    dbus::DBusEndpoint systemBus{dbus::BusKind::system, std::nullopt};
    dbus::DBusEndpoint sessionBus{dbus::BusKind::session, std::nullopt};
    // The login session to lock; none asks logind for the caller's own ("auto").
    std::optional<std::string> sessionId;
    // logind's Lock succeeds even when no locker listens; it only counts once the session's
    // LockedHint turns true within this time.
    std::chrono::milliseconds lockConfirmationWait{2000};
    std::filesystem::path xdgScreensaver = "/usr/bin/xdg-screensaver";
};

// XDG_SESSION_ID when set and not empty.
std::optional<std::string> sessionIdFromEnvironment();

// logind's Lock on the session (confirmed by LockedHint), org.freedesktop.ScreenSaver.Lock,
// org.gnome.ScreenSaver.Lock, then "xdg-screensaver lock".
std::vector<std::unique_ptr<ScreenLockWay>> makeLinuxScreenLockWays(const LinuxScreenLockSettings& settings,
                                                                    std::ostream& errors);

} // namespace lumivane::session
