#pragma once

#include "lumivane/session/ScreenLockWay.h"

#include <memory>
#include <vector>

namespace lumivane::session {

// Tries the ways in their order and stops at the first that reports status 0.
class ScreenLocker {
public:
    explicit ScreenLocker(std::vector<std::unique_ptr<ScreenLockWay>> ways);

    // 0 when a way locked the screen, 1 when every way failed or was not available.
    int lock();

private:
    std::vector<std::unique_ptr<ScreenLockWay>> ways_;
};

// The host platform's ways, in the platform's order.
std::unique_ptr<ScreenLocker> makeHostScreenLocker(std::ostream& errors);

} // namespace lumivane::session
