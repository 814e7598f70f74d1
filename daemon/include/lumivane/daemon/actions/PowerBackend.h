#pragma once

#include "lumivane/ApiModels.h"
#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/actions/ActionResult.h"

#include <chrono>
#include <optional>

namespace lumivane::daemon::actions {

// Shutdown, reboot, sleep and hibernate on the machine. Lock is a session action and never
// comes here.
//
// Linux backend (LogindPowerBackend): logind's Can* then PowerOff, Reboot, Suspend,
// Hibernate; ScheduleShutdown for a later shutdown or reboot.
// macOS backend (PmsetPowerBackend): /sbin/shutdown and /usr/bin/pmset; no system schedule.
class PowerBackend {
public:
    virtual ~PowerBackend() = default;
    // notAvailable, with the reason, when the machine cannot do it now.
    virtual ActionResult<> checkAvailable(PowerAction action) = 0;
    // Carries it out at once, checking first.
    virtual ActionResult<> perform(PowerAction action) = 0;
    // Hands a shutdown or reboot at `dueAt` to the system, which warns the logged-in users
    // as it does for its own; false when the system has no such schedule (the caller keeps a
    // timer of its own). Replaces what was handed over before.
    virtual ActionResult<bool> scheduleShutdown(PowerAction action,
                                                std::chrono::system_clock::time_point dueAt) = 0;
    // Withdraws what scheduleShutdown handed over.
    virtual ActionResult<> cancelScheduledShutdown() = 0;
    // The shutdown or reboot on the system's schedule now, whoever handed it over; nothing
    // where the system keeps no schedule.
    virtual ActionResult<std::optional<PendingPowerAction>> scheduledShutdown() = 0;
};

// "Shutdown", "Reboot", "Sleep", "Hibernation", "Lock": the action in messages.
const char* powerActionTitle(PowerAction action);

} // namespace lumivane::daemon::actions
