#include "lumivane/session/KeepAwake.h"

#include "lumivane/session/StopSignals.h"

#include <algorithm>
#include <array>

namespace lumivane::session {

using Clock = std::chrono::steady_clock;

Clock::time_point keepAwakeDeadline(Clock::time_point now, std::int64_t seconds) {
    const auto room = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max() - now);
    if (seconds >= room.count()) {
        return Clock::time_point::max();
    }
    return now + std::chrono::seconds(seconds);
}

KeepAwake::KeepAwake(PowerAssertions& assertions, std::ostream& errors, std::function<void()> onHolding)
    : assertions_(assertions), errors_(errors), onHolding_(std::move(onHolding)) {}

int KeepAwake::run(std::optional<std::int64_t> limitSeconds) {
    constexpr std::array types{PowerAssertionType::preventUserIdleDisplaySleep,
                               PowerAssertionType::preventUserIdleSystemSleep};
    // Both are always attempted. One that was created stays until the process exits, which
    // drops it; that path ends the process at once.
    const bool displayHeld = assertions_.create(types[0]);
    const bool systemHeld = assertions_.create(types[1]);
    if (!displayHeld || !systemHeld) {
        errors_ << "Failed to create IOPM assertions\n" << std::flush;
        return 1;
    }

    {
        StopSignals signals;
        const auto deadline =
            limitSeconds ? std::optional(keepAwakeDeadline(Clock::now(), *limitSeconds)) : std::nullopt;
        if (onHolding_) {
            onHolding_();
        }
        while (!signals.stopRequested()) {
            auto wait = keepAwakeWakeInterval;
            if (deadline) {
                const auto now = Clock::now();
                if (now >= *deadline) {
                    signals.requestStop();
                    break;
                }
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
            }
            signals.waitFor(wait);
        }
    }

    // The stop signals are ignored from here on: a second one must neither end the process
    // nor interrupt a release that is waiting for the desktop's answer.
    for (const auto type : types) {
        assertions_.release(type);
    }
    return 0;
}

} // namespace lumivane::session
