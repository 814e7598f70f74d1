#pragma once

#include <chrono>
#include <cstdint>

namespace lumivane::daemon::api {

// The time the API's limits are measured in: nonce lifetimes, session idle times, back-off,
// request deadlines. Tests move it by hand.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // A time as clients see it (serverTime, a request's deadline): whole milliseconds since
    // the clock's own epoch. Not the time of day: it only tells intervals.
    static std::int64_t milliseconds(TimePoint time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    }

    // The monotonic clock of the system.
    static const Clock& system();
};

} // namespace lumivane::daemon::api
