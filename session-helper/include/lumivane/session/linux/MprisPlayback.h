#pragma once

#include "lumivane/dbus/DBusConnection.h"
#include "lumivane/session/PlaybackPort.h"

#include <optional>
#include <ostream>
#include <string>

namespace lumivane::session {

// The Player method for a command: "Play", "Pause", "Stop", "Next" or "Previous".
const char* mprisMethodName(PlaybackCommand command);

// Playback through the MPRIS players on the session bus: the first one whose
// PlaybackStatus is "Playing", else the first one (players taken in the order of their bus
// names, so that the choice does not depend on the bus's listing order).
class MprisPlayback : public PlaybackPort {
public:
    MprisPlayback(dbus::DBusEndpoint sessionBus, std::ostream& errors);
    int send(PlaybackCommand command) override;

private:
    std::optional<std::string> choosePlayer(dbus::DBusConnection& bus);

    dbus::LazyBusConnection sessionBus_;
    std::ostream& errors_;
};

} // namespace lumivane::session
