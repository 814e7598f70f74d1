/*
 * Finds which of DISPLAY, WAYLAND_DISPLAY and XAUTHORITY are unset or empty in this process. It
 * looks those names up in the systemd manager's Environment property over the given session bus
 * and returns the matching "NAME=value" entries unchanged.
 */
#include "lumivane/session/linux/SessionDisplayEnvironment.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace lumivane::session {

std::vector<std::string> missingDisplayVariables(dbus::DBusConnection* sessionBus) {
    constexpr std::array<std::string_view, 3> names{"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};
    std::vector<std::string_view> missing;
    for (const auto name : names) {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || *value == '\0') {
            missing.push_back(name);
        }
    }
    // If nothing is missing or there is no bus, the result is empty and the bus is never asked.
    if (missing.empty() || sessionBus == nullptr) {
        return {};
    }
    const auto environment =
        sessionBus->stringsProperty("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                    "org.freedesktop.systemd1.Manager", "Environment");
    std::vector<std::string> found;
    if (!environment) {
        return found;
    }
    for (const auto& entry : *environment) {
        const auto equals = entry.find('=');
        // When there is no '=', substr takes the whole entry. The condition below rejects that
        // case and empty values, so "DISPLAY=" is skipped while "DISPLAY=:0" is kept.
        const std::string_view name = std::string_view(entry).substr(0, equals);
        if (equals != std::string::npos && equals + 1 < entry.size() &&
            std::ranges::find(missing, name) != missing.end()) {
            found.push_back(entry);
        }
    }
    return found;
}

} // namespace lumivane::session
