/*
 * Caches the reader's battery reading for maxAge. Only one caller reads at a time. Other callers
 * meanwhile get the last reading, which is empty before the first reading has finished.
 */
#include "lumivane/daemon/actions/CachedBatterySource.h"

namespace lumivane::daemon::actions {

CachedBatterySource::CachedBatterySource(BatteryReader& reader, std::chrono::milliseconds maxAge, Clock clock)
    : reader_(reader), maxAge_(maxAge), clock_(std::move(clock)) {}

std::optional<BatteryInfo> CachedBatterySource::battery() {
    {
        std::lock_guard guard(lock);
        // A reading counts as fresh only if one exists and is younger than maxAge.
        const bool fresh = latest_ && clock_() - readAt_ < maxAge_;
        // While another caller is reading, this one returns the last reading, even if it is stale
        // or empty.
        if (fresh || reading_) {
            return latest_;
        }
        reading_ = true;
    }
    // Outside the lock: a slow reading holds up nobody else.
    const BatteryInfo reading = reader_.read();
    // The new reading and its time are stored together, and reading_ is cleared so the next stale
    // call reads again.
    std::lock_guard guard(lock);
    latest_ = reading;
    readAt_ = clock_();
    reading_ = false;
    return latest_;
}

} // namespace lumivane::daemon::actions
