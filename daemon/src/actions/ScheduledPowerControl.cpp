/*
 * Carries out power actions now or after a delay, and keeps at most one pending action, which a
 * background timer thread performs when it comes due. Shutdown and reboot may be handed to the
 * system's own schedule through the backend; the timer then leaves them alone, and only the record
 * is kept. The constructor picks up such a schedule if one is already set. lock guards pending_
 * and stopping_ and pairs with changed_ to wake the timer, while changing_ keeps request, cancel
 * and shutdown from interleaving their backend calls, which run outside lock.
 */
#include "lumivane/daemon/actions/ScheduledPowerControl.h"

#include "lumivane/support/ThreadSignals.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lumivane::daemon::actions {

namespace {

// Longer delays are taken as this one (about 68 years): the clocks' arithmetic must not
// overflow, and nobody waits that long.
constexpr std::chrono::seconds longestDelay{std::numeric_limits<std::int32_t>::max()};

// Returned by request once shutdown() has begun.
const ActionError stoppingError{ActionErrorKind::serviceUnavailable, "The daemon is stopping"};

} // namespace

ScheduledPowerControl::ScheduledPowerControl(PowerBackend& backend, UserSessionActions& session, Log log)
    : backend_(backend), session_(session), log_(std::move(log)) {
    // Without an answer there is nothing to show; the system still carries out its schedule.
    if (const auto scheduled = backend_.scheduledShutdown(); scheduled && *scheduled) {
        // The wall-clock due time becomes a steady-clock deadline, so later changes to the wall
        // clock do not move it: 90 s left gives steady now plus 90 s.
        const auto left = (*scheduled)->dueAt - std::chrono::system_clock::now();
        if (left > std::chrono::system_clock::duration::zero()) {
            // foundOnSchedule marks the schedule as one this object did not set, so shutdown()
            // leaves it in place.
            pending_ = Pending{.action = **scheduled,
                               .due = std::chrono::steady_clock::now() +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(left),
                               .bySystem = true,
                               .foundOnSchedule = true};
        }
    }
    // The thread starts last, after pending_ is set, so its first look already sees any schedule
    // that was found.
    timer_ = std::thread([this] { runTimer(); });
}

// shutdown() sets stopping_ and wakes the timer, which ends its loop; without it this join would
// wait forever.
ScheduledPowerControl::~ScheduledPowerControl() {
    shutdown();
    timer_.join();
}

// Lock goes to the user's session; every other action goes to the backend.
ActionResult<> ScheduledPowerControl::performNow(PowerAction action) {
    return action == PowerAction::lock ? session_.lockScreen() : backend_.perform(action);
}

// Returns nullopt when the action was done at once; otherwise it returns the action now pending,
// which replaces any earlier one.
ActionResult<std::optional<PendingPowerAction>> ScheduledPowerControl::request(PowerAction action,
                                                                               std::chrono::seconds delay) {
    std::lock_guard changing(changing_);
    {
        std::lock_guard guard(lock);
        if (stopping_) {
            return std::unexpected(stoppingError);
        }
    }
    // A zero or negative delay runs the action on the caller's thread and records nothing, so an
    // earlier pending action stays as it was.
    if (delay <= std::chrono::seconds(0)) {
        if (auto done = performNow(action); !done) {
            return std::unexpected(done.error());
        }
        return std::nullopt;
    }
    // What cannot be done now is refused now, not when it comes due.
    if (action != PowerAction::lock) {
        if (auto available = backend_.checkAvailable(action); !available) {
            return std::unexpected(available.error());
        }
    }

    // A delay of 100 years becomes about 68, so adding it to either clock stays in range.
    delay = std::min(delay, longestDelay);
    // Both clocks get the same delay: the system time is what callers are shown, and the steady
    // time is what the timer waits for.
    Pending next{{action, std::chrono::system_clock::now() + delay},
                 std::chrono::steady_clock::now() + delay};
    if (action == PowerAction::shutdown || action == PowerAction::reboot) {
        // Replaces whatever the system had scheduled for us.
        auto handed = backend_.scheduleShutdown(action, next.action.dueAt);
        if (!handed) {
            return std::unexpected(handed.error());
        }
        // The backend's answer tells whether the system took the schedule; if it did not, the
        // timer carries the action out itself.
        next.bySystem = *handed;
    }
    // An earlier schedule held by the system would still fire beside a new one kept here, so it is
    // withdrawn first.
    if (!next.bySystem) {
        std::optional<Pending> previous;
        {
            std::lock_guard guard(lock);
            previous = pending_;
        }
        if (previous && previous->bySystem) {
            if (auto withdrawn = backend_.cancelScheduledShutdown(); !withdrawn) {
                return std::unexpected(withdrawn.error());
            }
        }
    }
    // Any failure above returns before this point, so the earlier pending action stays recorded.
    std::lock_guard guard(lock);
    pending_ = next;
    // Wakes the timer so that it waits for the new due time instead of the old one.
    changed_.notify_all();
    return next.action;
}

std::optional<PendingPowerAction> ScheduledPowerControl::pending() {
    std::lock_guard guard(lock);
    // The system carries out its own schedule; past its time there is nothing left pending.
    if (pending_ && pending_->bySystem && std::chrono::steady_clock::now() >= pending_->due) {
        pending_.reset();
    }
    return pending_ ? std::optional(pending_->action) : std::nullopt;
}

// Returns true when a pending action was withdrawn and false when there was none. If the backend
// cannot withdraw a system schedule, the record is kept.
ActionResult<bool> ScheduledPowerControl::cancel() {
    std::lock_guard changing(changing_);
    std::optional<Pending> current;
    {
        std::lock_guard guard(lock);
        current = pending_;
    }
    if (!current) {
        return false;
    }
    if (current->bySystem) {
        if (auto withdrawn = backend_.cancelScheduledShutdown(); !withdrawn) {
            return std::unexpected(withdrawn.error());
        }
    }
    std::lock_guard guard(lock);
    // Unless the timer has just taken it, it is still the one read above.
    const bool withdrawn = pending_.has_value();
    pending_.reset();
    changed_.notify_all();
    return withdrawn;
}

// Runs only once; later calls return at once. It takes the pending action away so the timer cannot
// run it, and it withdraws a system schedule only when this object made it.
void ScheduledPowerControl::shutdown() {
    std::lock_guard changing(changing_);
    std::optional<Pending> current;
    {
        std::lock_guard guard(lock);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        current = std::exchange(pending_, std::nullopt);
        changed_.notify_all();
    }
    if (current && current->bySystem && !current->foundOnSchedule) {
        // A failure is only logged, because shutdown() has no caller to hand it to.
        if (auto withdrawn = backend_.cancelScheduledShutdown(); !withdrawn && log_) {
            log_("Cannot withdraw the scheduled " +
                 std::string(PowerActions::rawValue(current->action.action)) + ": " +
                 withdrawn.error().message);
        }
    }
}

// The loop holds lock except while waiting or running an action. Every wake, including a spurious
// one, goes round the loop and checks again.
void ScheduledPowerControl::runTimer() {
    support::blockSignalsInThisThread();
    std::unique_lock guard(lock);
    while (!stopping_) {
        // Actions held by the system are never run here; the timer sleeps until something changes.
        if (!pending_ || pending_->bySystem) {
            changed_.wait(guard);
            continue;
        }
        if (std::chrono::steady_clock::now() < pending_->due) {
            changed_.wait_until(guard, pending_->due);
            continue;
        }
        // The action is taken and cleared under lock, then run without it, so a slow action does
        // not block request, cancel or pending. A cancel made meanwhile finds nothing and returns
        // false.
        const PowerAction action = pending_->action.action;
        pending_.reset();
        guard.unlock();
        if (auto done = performNow(action); !done && log_) {
            log_("Scheduled " + std::string(PowerActions::rawValue(action)) +
                 " failed: " + done.error().message);
        }
        guard.lock();
    }
}

} // namespace lumivane::daemon::actions
