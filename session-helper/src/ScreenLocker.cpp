#include "lumivane/session/ScreenLocker.h"

namespace lumivane::session {

ScreenLocker::ScreenLocker(std::vector<std::unique_ptr<ScreenLockWay>> ways) : ways_(std::move(ways)) {}

// Tries the ways in their stored order and stops at the first that returns 0. A nullopt or
// non-zero result moves on to the next way, and 1 is returned if none succeed.
int ScreenLocker::lock() {
    for (const auto& way : ways_) {
        if (way->attempt() == 0) {
            return 0;
        }
    }
    return 1;
}

} // namespace lumivane::session
