#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumivane::testing {

// Waits, polling, until `condition` holds or `timeout` has passed; says whether it held. The
// timeout only keeps a broken build from hanging; nothing is measured with it.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace lumivane::testing
