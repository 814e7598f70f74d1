#pragma once

// PBKDF2 (RFC 8018) with HMAC-SHA256 as the pseudo-random function.

#include <cstdint>
#include <span>

namespace lumivane {

// Derives output.size() bytes from `password` and `salt` with `iterations` rounds. Returns
// false, leaving `output` unspecified, when iterations is zero or output is empty. Its
// output is that of OpenSSL's PKCS5_PBKDF2_HMAC with SHA-256 for every input.
bool pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> output);

} // namespace lumivane
