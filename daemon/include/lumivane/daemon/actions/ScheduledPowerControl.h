#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/actions/PowerBackend.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumivane::daemon::actions {

// Power actions now or after a delay. One action at most is pending: a later request
// replaces it, cancel withdraws it, and the daemon's stop withdraws it. A later shutdown or
// reboot goes to the system's own schedule where there is one (logged-in users then get the
// system's warning); everything else waits on this object's timer. Lock goes to the session.
//
// A shutdown or reboot already on the system's schedule when the object is made is taken as
// pending, so that it is shown and can be cancelled: one this daemon asked for before it was
// killed would otherwise still come while the API says nothing is pending. As it may be an
// administrator's, the stop leaves that one on the schedule.
class ScheduledPowerControl : public PowerControl {
public:
    using Log = std::function<void(const std::string&)>;

    // `log` hears of a delayed action that failed when it came due.
    ScheduledPowerControl(PowerBackend& backend, UserSessionActions& session, Log log = {});
    ~ScheduledPowerControl() override;

    ActionResult<std::optional<PendingPowerAction>> request(PowerAction action,
                                                            std::chrono::seconds delay) override;
    std::optional<PendingPowerAction> pending() override;
    ActionResult<bool> cancel() override;

    // The daemon's stop: withdraws the pending action (from the system's schedule too) and
    // takes no new one.
    void shutdown();

private:
    struct Pending {
        PendingPowerAction action;
        std::chrono::steady_clock::time_point due;
        bool bySystem = false;        // on the system's schedule, not this object's timer
        bool foundOnSchedule = false; // there before this object was made
    };

    ActionResult<> performNow(PowerAction action);
    ActionResult<> withdraw(std::unique_lock<std::mutex>& guard);
    void runTimer();

    PowerBackend& backend_;
    UserSessionActions& session_;
    Log log_;

    // Serialises request, cancel and shutdown, which call the backend; the timer never
    // waits for it.
    std::mutex changing_;
    mutable std::mutex lock;
    std::condition_variable changed_;
    std::optional<Pending> pending_;
    bool stopping_ = false;
    std::thread timer_;
};

} // namespace lumivane::daemon::actions
