/*
 * Gives the whole process one shared clock that reads the monotonic steady clock, so measured
 * intervals never run backwards.
 */
#include "lumivane/daemon/api/Clock.h"

namespace lumivane::daemon::api {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

} // namespace lumivane::daemon::api
