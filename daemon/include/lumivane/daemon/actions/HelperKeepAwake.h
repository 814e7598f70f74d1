#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumivane::daemon::actions {

// The variable and line with which lvs-helper tells that its holds are in place; the helper
// keeps the same words (a test holds them equal).
inline constexpr const char* keepAwakeReadyVariable = "LVS_NOTIFY_READY";
inline constexpr const char* keepAwakeReadyLine = "holding";

struct KeepAwakeTimeouts {
    // From the start until the helper says its holds exist.
    std::chrono::milliseconds start{30000};
    // From SIGTERM until the helper has released its holds and ended; then it is killed,
    // which drops them too.
    std::chrono::milliseconds stop{5000};
};

// The one `lvs-helper keepawake start [seconds]` process the daemon owns. A new hold replaces
// the old one, which has ended and released its holds before the new one starts. The
// helper's end, however it comes, is noticed at once. The helper is the daemon's child, not
// the session's, so it would outlive its user's logout: the hold ends as soon as the session
// source tells that its session is over, and at the latest when the state is next read.
class HelperKeepAwake : public KeepAwakeControl {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit HelperKeepAwake(SessionHelperRunner& runner, KeepAwakeTimeouts timeouts = {},
                             Clock clock = std::chrono::system_clock::now);
    ~HelperKeepAwake() override;

    ActionResult<KeepAwakeInfo> apply(const KeepAwakeDurationMode& mode) override;
    // Also ends a hold whose session is over (its user logged out).
    KeepAwakeInfo current() override;

    // The daemon's stop: ends the hold and takes no new one.
    void shutdown();

private:
    void stopHelper();
    ActionResult<KeepAwakeInfo> startHelper(std::optional<std::int64_t> seconds);
    // From the session's end watch: ends the hold of helper `generation` if it is still the
    // latest.
    void endHoldOfEndedSession(std::uint64_t generation);
    // SIGTERM, then SIGKILL when the helper has not ended within the stop timeout.
    void endProcess(support::SpawnedProcess& process) const;

    SessionHelperRunner& runner_;
    KeepAwakeTimeouts timeouts_;
    Clock clock_;

    // Held by apply() and shutdown() for their whole run, so that one change ends before
    // the next begins. current() never waits for it.
    std::mutex changing_;
    bool shutDown_ = false;
    std::unique_ptr<SessionEndWatch> sessionWatch_; // the current hold's; changed under changing_

    mutable std::mutex lock;
    std::shared_ptr<support::SpawnedProcess> process_;
    std::optional<ActiveSession> session_;
    std::uint64_t generation_ = 0; // counts the helpers started; `info_` is the latest one's
    KeepAwakeInfo info_{false, std::nullopt};
};

// "2026-12-13T21:30:00Z": `seconds` after `now`, in UTC to the second. A time past the
// year 9999 is given as its last second.
std::string iso8601UtcAfter(std::chrono::system_clock::time_point now, std::int64_t seconds);

} // namespace lumivane::daemon::actions
