#pragma once

#include "lumivane/session/PowerAssertions.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>

namespace lumivane::session {

// The longest the run loop sleeps before it looks at the stop flag again.
inline constexpr std::chrono::milliseconds keepAwakeWakeInterval{250};

// now + seconds, or the clock's last representable instant when that lies beyond it: a
// limit the clock cannot represent keeps the machine awake rather than failing.
std::chrono::steady_clock::time_point keepAwakeDeadline(std::chrono::steady_clock::time_point now,
                                                        std::int64_t seconds);

// Holds both power assertions until SIGTERM or SIGINT arrives or the time limit passes,
// then releases them.
class KeepAwake {
public:
    KeepAwake(PowerAssertions& assertions, std::ostream& errors);

    // limitSeconds: positive seconds, or none for no limit. Gives 0 after an orderly stop
    // and 1, with "Failed to create IOPM assertions", when either hold cannot be created.
    // From the moment both holds exist, SIGTERM and SIGINT no longer end the process: they
    // stop the run, and stay ignored after it, while the process winds down.
    int run(std::optional<std::int64_t> limitSeconds);

private:
    PowerAssertions& assertions_;
    std::ostream& errors_;
};

} // namespace lumivane::session
