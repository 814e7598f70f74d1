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
    invalidSaltLength, // a given salt is not exactly saltLength bytes
    derivationFailed,  // the key could not be derived, or no salt could be drawn for it
};

// The stored form of a password: both members are standard, padded Base64.
struct HashedPassword {
    std::string hash;
    std::string salt;
    bool operator==(const HashedPassword&) const = default;
};

namespace PasswordHasher {

// Counted in grapheme clusters; the callers enforce it, this namespace does not.
inline constexpr int minimumLength = 4;
inline constexpr std::uint32_t iterations = 100000;
inline constexpr int saltLength = 16;
inline constexpr int hashLength = 32;

// Fills the whole buffer with unpredictable bytes, or returns false.
using RandomByteSource = std::function<bool(std::span<std::uint8_t>)>;

// The system's secure random source (getentropy).
bool systemRandomBytes(std::span<std::uint8_t> buffer);

// Hashes the UTF-8 bytes of `password` exactly as given. Without a salt a new one is drawn
// from `random`; when that source fails the hash fails with derivationFailed rather than
// going on with a salt that could be guessed.
std::expected<HashedPassword, PasswordHasherError>
hash(std::string_view password, std::optional<std::span<const std::uint8_t>> salt = std::nullopt,
     const RandomByteSource& random = systemRandomBytes);

// True exactly when `password` derives `hash` under `salt` (both Base64 as stored). Every
// problem (bad Base64, wrong lengths, failed derivation, mismatch) gives false, and the
// final comparison takes the same time wherever the first differing byte is.
bool verify(std::string_view password, std::string_view hash, std::string_view salt);

} // namespace PasswordHasher

} // namespace lumivane
