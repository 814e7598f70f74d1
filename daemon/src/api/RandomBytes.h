#pragma once

#include <cstdint>
#include <limits>
#include <openssl/rand.h>
#include <span>

namespace lumivane::daemon::api {

// Unpredictable bytes from OpenSSL's generator, seeded by the system; false when it fails,
// and then nothing may be issued from the buffer.
inline bool fillRandom(std::span<std::uint8_t> buffer) {
    return buffer.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
           RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) == 1;
}

} // namespace lumivane::daemon::api
