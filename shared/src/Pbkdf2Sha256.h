#pragma once

// PBKDF2 (RFC 8018) with HMAC-SHA256 as the pseudo-random function. Internal to the library;
// PasswordHasher fixes the parameters the system uses, and the tests reach this with small
// iteration counts to compare it with OpenSSL's PKCS5_PBKDF2_HMAC on many inputs quickly.

#include <cstdint>
#include <span>

namespace lumivane {

// Derives output.size() bytes from `password` and `salt` with `iterations` rounds. Returns
// false, leaving `output` unspecified, when iterations is zero or output is empty. Its
// output is that of OpenSSL's PKCS5_PBKDF2_HMAC with SHA-256 for every input.
bool pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> output);

} // namespace lumivane
