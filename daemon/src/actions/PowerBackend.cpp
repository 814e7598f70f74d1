/*
 * Gives each power action a display title; a value that matches none of the enumerators falls
 * through the switch and gets the general title.
 */
#include "lumivane/daemon/actions/PowerBackend.h"

namespace lumivane::daemon::actions {

const char* powerActionTitle(PowerAction action) {
    switch (action) {
    case PowerAction::shutdown:
        return "Shutdown";
    case PowerAction::reboot:
        return "Reboot";
    case PowerAction::sleep:
        return "Sleep";
    case PowerAction::hibernate:
        return "Hibernation";
    case PowerAction::lock:
        return "Lock";
    }
    return "Power action";
}

} // namespace lumivane::daemon::actions
