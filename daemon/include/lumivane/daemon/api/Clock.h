#pragma once

#include <chrono>

namespace lumivane::daemon::api {

// The time the API's limits are measured in: nonce lifetimes, session idle times, back-off.
// Tests move it by hand.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The monotonic clock of the system.
    static const Clock& system();
};

} // namespace lumivane::daemon::api
