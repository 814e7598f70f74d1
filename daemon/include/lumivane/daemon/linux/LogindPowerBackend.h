#pragma once

#include "lumivane/daemon/actions/PowerBackend.h"
#include "lumivane/daemon/linux/SystemBus.h"

#include <optional>
#include <string>

namespace lumivane::daemon::actions {

// logind on the system bus: CanPowerOff, CanReboot, CanSuspend or CanHibernate first (any
// answer but "yes" is notAvailable), then PowerOff, Reboot, Suspend or Hibernate, never
// interactive. A later shutdown or reboot is ScheduleShutdown("poweroff" or "reboot"), which
// warns the logged-in users; CancelScheduledShutdown withdraws it, and the ScheduledShutdown
// property tells what is on the schedule.
class LogindPowerBackend : public PowerBackend {
public:
    explicit LogindPowerBackend(std::optional<std::string> systemBusAddress = std::nullopt);

    ActionResult<> checkAvailable(PowerAction action) override;
    ActionResult<> perform(PowerAction action) override;
    ActionResult<bool> scheduleShutdown(PowerAction action,
                                        std::chrono::system_clock::time_point dueAt) override;
    ActionResult<> cancelScheduledShutdown() override;
    ActionResult<std::optional<PendingPowerAction>> scheduledShutdown() override;

private:
    ActionResult<> check(dbus::DBusConnection& bus, PowerAction action);

    SystemBus bus_;
};

} // namespace lumivane::daemon::actions
