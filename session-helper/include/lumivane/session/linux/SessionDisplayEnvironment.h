#pragma once

#include "lumivane/dbus/DBusConnection.h"

#include <string>
#include <vector>

namespace lumivane::session {

// The display variables a tool of the user's desktop needs (DISPLAY, WAYLAND_DISPLAY,
// XAUTHORITY) that this process was not given, as "NAME=value" entries: the user's service
// manager (systemd --user, on the session bus) holds them once the desktop has imported them
// at login. The helper asks it as the user, instead of the daemon reading another process's
// environment, which would take a privilege to look into other processes. Nothing when the
// bus or the manager does not answer.
std::vector<std::string> missingDisplayVariables(dbus::DBusConnection* sessionBus);

} // namespace lumivane::session
