#pragma once

#include "lumivane/ApiModels.h"
#include "lumivane/daemon/actions/ActionResult.h"

#include <chrono>
#include <optional>

// What the control API asks of the machine. Each port has a backend per platform and fakes in
// the tests. Implementations are safe to call from several threads at once. Every action may
// block (a process, a D-Bus round trip) and is called off the server's event thread; the three
// reads (KeepAwakeControl::current, PowerControl::pending, BatterySource::battery) answer at
// once from what the backend keeps in memory, never waiting on anything, and are called on the
// event thread, so that a control read costs no more than the daemon's status.
namespace lumivane::daemon::actions {

// Actions inside the desktop session of the user at the screen, carried out as that user.
class UserSessionActions {
public:
    virtual ~UserSessionActions() = default;
    virtual ActionResult<> lockScreen() = 0;
    virtual ActionResult<> pressMediaKey(MediaKey key) = 0;
};

// The one keep-awake hold the daemon owns.
class KeepAwakeControl {
public:
    virtual ~KeepAwakeControl() = default;
    // Timed and indefinite replace the current hold (the old one released first); off ends it.
    // Gives the state after the change.
    virtual ActionResult<KeepAwakeInfo> apply(const KeepAwakeDurationMode& mode) = 0;
    // `expiresAt` is an ISO 8601 UTC time ("2026-12-13T21:30:00Z"), absent while indefinite.
    // From memory, without waiting.
    virtual KeepAwakeInfo current() = 0;
};

struct PendingPowerAction {
    PowerAction action = PowerAction::shutdown;
    std::chrono::system_clock::time_point dueAt;
    bool operator==(const PendingPowerAction&) const = default;
};

// Shutdown, reboot, sleep, hibernate and lock, at once or after a delay.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    // A zero delay acts at once and gives none; a positive one replaces whatever was pending and
    // gives the new pending action.
    virtual ActionResult<std::optional<PendingPowerAction>> request(PowerAction action,
                                                                    std::chrono::seconds delay) = 0;
    // From memory, without waiting.
    virtual std::optional<PendingPowerAction> pending() = 0;
    // Withdraws the pending action; false when nothing was pending.
    virtual ActionResult<bool> cancel() = 0;
};

class BatterySource {
public:
    virtual ~BatterySource() = default;
    // The latest reading, kept up to date by the backend on its own; none until the first
    // reading has completed. From memory, without waiting.
    virtual std::optional<BatteryInfo> battery() = 0;
};

// The ports the API's handlers are given; they outlive it.
struct ActionPorts {
    UserSessionActions& session;
    KeepAwakeControl& keepAwake;
    PowerControl& power;
    BatterySource& battery;
};

} // namespace lumivane::daemon::actions
