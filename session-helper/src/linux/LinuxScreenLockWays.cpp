/*
 * Builds the Linux lock ways in order of preference, which ScreenLocker tries in that order. First
 * comes logind's session Lock on the system bus, then the freedesktop and GNOME screen saver Lock
 * methods on the session bus, then the program in settings.xdgScreensaver with "lock". The ways
 * share one lazy connection per bus, so each bus is opened at most once per run.
 */
#include "lumivane/session/linux/LinuxScreenLockWays.h"

#include "lumivane/session/ToolLockWay.h"
#include "lumivane/session/linux/DBusMethodLockWay.h"
#include "lumivane/session/linux/LogindSessionLockWay.h"
#include "lumivane/session/linux/SessionDisplayEnvironment.h"

#include <cstdlib>

namespace lumivane::session {

// An unset or empty XDG_SESSION_ID gives nullopt, which the logind way turns into "auto".
std::optional<std::string> sessionIdFromEnvironment() {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr || *id == '\0') {
        return std::nullopt;
    }
    return std::string(id);
}

std::vector<std::unique_ptr<ScreenLockWay>> makeLinuxScreenLockWays(const LinuxScreenLockSettings& settings,
                                                                    std::ostream& errors) {
    // Shared pointers because several ways use the same connection. The tool's environment lambda
    // captures sessionBus by value, so the connection stays alive after this function returns.
    auto systemBus = std::make_shared<dbus::LazyBusConnection>(settings.systemBus, errors);
    auto sessionBus = std::make_shared<dbus::LazyBusConnection>(settings.sessionBus, errors);
    std::vector<std::unique_ptr<ScreenLockWay>> ways;
    ways.push_back(std::make_unique<LogindSessionLockWay>(systemBus, settings.sessionId,
                                                          settings.lockConfirmationWait, errors));
    ways.push_back(std::make_unique<DBusMethodLockWay>(
        sessionBus, DBusMethodLockWay::Target{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver"}));
    ways.push_back(std::make_unique<DBusMethodLockWay>(
        sessionBus, DBusMethodLockWay::Target{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                              "org.gnome.ScreenSaver"}));
    // The tool talks to the display itself: it gets the desktop's display variables from the
    // user's service manager where the daemon could not give them.
    ways.push_back(std::make_unique<ToolLockWay>(
        settings.xdgScreensaver, std::vector<std::string>{"lock"}, errors,
        [sessionBus] { return missingDisplayVariables(sessionBus->connection()); }));
    return ways;
}

} // namespace lumivane::session
