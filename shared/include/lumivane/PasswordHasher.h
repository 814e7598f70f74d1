#pragma once

// Salted PBKDF2-HMAC-SHA256 hashes of API passwords, as stored in api-auth.json, and the
// check of a presented password against one.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane {

enum class PasswordHasherError {
    invalidSaltLength,  // a given salt is not exactly saltLength bytes
    derivationFailed,   // the key derivation reported a failure
    randomSourceFailed, // no salt was given and the system's random source could not supply one
};

// The stored form of a password: both members are standard, padded Base64.
struct HashResult {
    std::string hash; // 32 bytes, 44 characters
    std::string salt; // 16 bytes, 24 characters
    bool operator==(const HashResult&) const = default;
};

namespace PasswordHasher {

// Counted in grapheme clusters; the callers enforce it, this namespace does not.
inline constexpr int minimumLength = 4;
inline constexpr std::uint32_t iterations = 100000;
inline constexpr int saltLength = 16;
inline constexpr int hashLength = 32;

// Fills the whole buffer with unpredictable bytes, or returns false.
using RandomByteSource = std::function<bool(std::span<std::uint8_t>)>;

// The system's secure random source (getentropy, the kernel's getrandom).
bool systemRandomBytes(std::span<std::uint8_t> buffer);

// Hashes the UTF-8 bytes of `password` exactly as given (no normalisation, no trimming).
// Without a salt a new one is drawn from the system's random source; when that source fails
// the hash fails with randomSourceFailed rather than going on with a salt that could be
// guessed.
std::expected<HashResult, PasswordHasherError>
hash(std::string_view password, std::optional<std::span<const std::uint8_t>> salt = std::nullopt);

// The same with the random source given, so that its failure can be shown.
std::expected<HashResult, PasswordHasherError> hash(std::string_view password,
                                                    std::optional<std::span<const std::uint8_t>> salt,
                                                    const RandomByteSource& random);

// True exactly when `password` derives `hash` under `salt` (both Base64 as stored). Every
// problem (bad Base64, wrong lengths, failed derivation, mismatch) gives false, and the
// final comparison takes the same time wherever the first differing byte is.
bool verify(std::string_view password, std::string_view hash, std::string_view salt);

} // namespace PasswordHasher

} // namespace lumivane
