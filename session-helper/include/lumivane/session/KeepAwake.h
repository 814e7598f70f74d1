#pragma once

#include "lumivane/session/PowerAssertions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace lumivane::session {

// The longest the run loop sleeps before it looks at the stop flag again.
inline constexpr std::chrono::milliseconds keepAwakeWakeInterval{250};

// Whoever starts a keep-awake run and needs to know when the holds are in place (the daemon)
// sets this variable to "1": the run then writes `keepAwakeReadyLine` and a newline to
// standard output once both holds exist and the stop signals are handled, and nothing else.
// Without it the tool writes nothing to standard output.
inline constexpr std::string_view keepAwakeReadyVariable = "LVS_NOTIFY_READY";
inline constexpr std::string_view keepAwakeReadyLine = "holding";

// now + seconds, or the clock's last representable instant when that lies beyond it: a
// limit the clock cannot represent keeps the machine awake rather than failing.
std::chrono::steady_clock::time_point keepAwakeDeadline(std::chrono::steady_clock::time_point now,
                                                        std::int64_t seconds);

// Holds both power assertions until SIGTERM or SIGINT arrives or the time limit passes,
// then releases them.
class KeepAwake {
public:
    // `onHolding` runs once, when both holds exist and the stop signals are handled.
    KeepAwake(PowerAssertions& assertions, std::ostream& errors, std::function<void()> onHolding = {});

    // limitSeconds: positive seconds, or none for no limit. Gives 0 after an orderly stop
    // and 1, with "Failed to create IOPM assertions", when either hold cannot be created.
    // From the moment both holds exist, SIGTERM and SIGINT no longer end the process: they
    // stop the run, and stay ignored after it, while the process winds down.
    int run(std::optional<std::int64_t> limitSeconds);

private:
    PowerAssertions& assertions_;
    std::ostream& errors_;
    std::function<void()> onHolding_;
};

} // namespace lumivane::session
