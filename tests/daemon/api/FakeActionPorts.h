/*
 * Implements all four action port interfaces on one object that writes each action down in words
 * and answers from values a test sets beforehand. Every action goes through record, which notifies
 * any observer, appends the words and then fails if a failure is set, so a refused action still
 * shows in calls(). Keep-awake and power state change only after an action succeeds, and current,
 * pending and battery read them back. One mutex guards all of it, and record and every setter take
 * it, so none of them may run while it is already held.
 */
#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/api/ControlCommands.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::testing {

// Action ports that do nothing but write down what they were asked, in words ("lock",
// "media-key volume-up", "keep-awake timed 600", "power shutdown 60", "power cancel"), and
// answer what the test set. Safe on several threads, as the real ones are.
class FakeActionPorts final : public daemon::actions::UserSessionActions,
                              public daemon::actions::KeepAwakeControl,
                              public daemon::actions::PowerControl,
                              public daemon::actions::BatterySource {
public:
    using ActionError = daemon::actions::ActionError;
    template <typename Value = void> using ActionResult = daemon::actions::ActionResult<Value>;

    // The returned ports refer to this object four times over, so the fake must outlive whatever
    // holds them.
    daemon::actions::ActionPorts ports() { return {*this, *this, *this, *this}; }

    std::vector<std::string> calls() const {
        const std::lock_guard guard(lock);
        return calls_;
    }

    // Called with each call's words as it is written down (under the fake's lock).
    void observeCalls(std::function<void(const std::string&)> observer) {
        // The observer runs inside record with the mutex held, so it must not call back into the
        // fake; the std::mutex is not recursive and would deadlock.
        const std::lock_guard guard(lock);
        observer_ = std::move(observer);
    }

    std::size_t callCount() const {
        const std::lock_guard guard(lock);
        return calls_.size();
    }
    void forgetCalls() {
        const std::lock_guard guard(lock);
        calls_.clear();
        // Besides emptying the log, this asks the vector to give back its capacity.
        calls_.shrink_to_fit();
    }

    // Every action (not the reads) fails with this while it is set.
    void failActionsWith(std::optional<ActionError> error) {
        const std::lock_guard guard(lock);
        failure_ = std::move(error);
    }
    void setBattery(std::optional<BatteryInfo> battery) {
        const std::lock_guard guard(lock);
        battery_ = std::move(battery);
    }
    void setPending(std::optional<daemon::actions::PendingPowerAction> pending) {
        const std::lock_guard guard(lock);
        pending_ = pending;
    }
    // The due time a delayed power request reports.
    void setDueAt(std::chrono::system_clock::time_point dueAt) {
        const std::lock_guard guard(lock);
        // Used only while dueFromNow has not been called; until set it is the default time_point,
        // the clock's epoch.
        dueAt_ = dueAt;
    }
    // From now on, delayed power actions and timed holds are due their delay from the moment
    // of the request, rather than at fixed times.
    void dueFromNow() {
        const std::lock_guard guard(lock);
        dueFromNow_ = true;
    }

    ActionResult<> lockScreen() override { return record("lock"); }
    ActionResult<> pressMediaKey(MediaKey key) override {
        return record("media-key " + std::string(MediaKeys::rawValue(key)));
    }

    ActionResult<KeepAwakeInfo> apply(const KeepAwakeDurationMode& mode) override {
        std::string call = "keep-awake ";
        KeepAwakeInfo state{.active = true, .expiresAt = {}};
        if (const auto* timed = std::get_if<KeepAwakeDurationMode::Timed>(&mode.value)) {
            call += "timed " + std::to_string(timed->seconds);
            // Without dueFromNow a timed hold reports this fixed text whatever its length; with
            // it, 600 seconds gives now plus 600 s as formatted by utcTimeText.
            state.expiresAt = "2030-01-01T00:10:00Z";
            // The guard lives only for this if statement, so it is released before record below
            // takes the same mutex.
            if (const std::lock_guard guard(lock); dueFromNow_) {
                state.expiresAt = daemon::api::utcTimeText(std::chrono::system_clock::now() +
                                                           std::chrono::seconds(timed->seconds));
            }
        } else if (std::holds_alternative<KeepAwakeDurationMode::Indefinite>(mode.value)) {
            call += "indefinite";
        } else {
            call += "off";
            state.active = false;
        }
        // A failed action returns before keepAwake_ is touched, so current() still reports the
        // earlier hold.
        if (auto failed = record(call); !failed) {
            return std::unexpected(failed.error());
        }
        const std::lock_guard guard(lock);
        keepAwake_ = state;
        return state;
    }
    KeepAwakeInfo current() override {
        const std::lock_guard guard(lock);
        return keepAwake_;
    }

    ActionResult<std::optional<daemon::actions::PendingPowerAction>>
    request(PowerAction action, std::chrono::seconds delay) override {
        if (auto failed = record("power " + std::string(PowerActions::rawValue(action)) + " " +
                                 std::to_string(delay.count()));
            !failed) {
            return std::unexpected(failed.error());
        }
        const std::lock_guard guard(lock);
        // A zero delay leaves nothing pending and leaves pending_ as it was rather than clearing
        // it.
        if (delay.count() == 0) {
            return std::optional<daemon::actions::PendingPowerAction>();
        }
        // With dueFromNow, a 60 s shutdown is due now plus 60 s; otherwise it is due at whatever
        // setDueAt stored.
        pending_ = daemon::actions::PendingPowerAction{
            .action = action, .dueAt = dueFromNow_ ? std::chrono::system_clock::now() + delay : dueAt_};
        return pending_;
    }
    std::optional<daemon::actions::PendingPowerAction> pending() override {
        const std::lock_guard guard(lock);
        return pending_;
    }
    ActionResult<bool> cancel() override {
        if (auto failed = record("power cancel"); !failed) {
            return std::unexpected(failed.error());
        }
        const std::lock_guard guard(lock);
        // Reports whether something was pending before clearing it, so a second successful cancel
        // returns false.
        const bool wasPending = pending_.has_value();
        pending_.reset();
        return wasPending;
    }

    std::optional<BatteryInfo> battery() override {
        const std::lock_guard guard(lock);
        return battery_;
    }

private:
    ActionResult<> record(std::string call) {
        const std::lock_guard guard(lock);
        // Observing and storing both happen before the failure check, so a failing action is still
        // seen and written down.
        if (observer_) {
            observer_(call);
        }
        calls_.push_back(std::move(call));
        if (failure_) {
            return std::unexpected(*failure_);
        }
        return {};
    }

    mutable std::mutex lock;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> observer_;
    std::optional<ActionError> failure_;
    std::optional<BatteryInfo> battery_;
    KeepAwakeInfo keepAwake_{.active = false, .expiresAt = {}};
    std::optional<daemon::actions::PendingPowerAction> pending_;
    std::chrono::system_clock::time_point dueAt_{};
    bool dueFromNow_ = false;
};

} // namespace lumivane::testing
