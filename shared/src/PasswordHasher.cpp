/*
 * Derives and checks password hashes with PBKDF2-HMAC-SHA256, using the iteration count and the
 * salt and hash lengths fixed by the header. hash uses the caller's salt when one is given and
 * otherwise draws one from a random byte source, the system's by default. It returns both the key
 * and the salt as Base64. verify decodes those two texts, derives the key again from the password
 * and compares the two keys in constant time.
 */
#include "lumivane/PasswordHasher.h"

#include "Pbkdf2Sha256.h"
#include "lumivane/support/Base64.h"

#include <algorithm>
#include <array>
#include <openssl/crypto.h>
#include <sys/random.h>

namespace lumivane::PasswordHasher {

namespace {

constexpr auto saltBytes = static_cast<std::size_t>(saltLength);
constexpr auto hashBytes = static_cast<std::size_t>(hashLength);

std::span<const std::uint8_t> utf8Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Equality that reads every byte whatever the contents: the exclusive-or of each pair,
// combined with a bitwise or, inside OpenSSL where the optimiser cannot cut it short.
bool constantTimeEquals(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
    return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

} // namespace

// Fills the buffer in pieces of at most 256 bytes; for example, 300 bytes take one call for 256
// and one for 44. An empty buffer makes no call and succeeds.
bool systemRandomBytes(std::span<std::uint8_t> buffer) {
    // getentropy hands out at most 256 bytes per call.
    constexpr std::size_t chunk = 256;
    for (std::size_t offset = 0; offset < buffer.size(); offset += chunk) {
        const std::size_t length = std::min(chunk, buffer.size() - offset);
        if (getentropy(buffer.data() + offset, length) != 0) {
            return false;
        }
    }
    return true;
}

std::expected<HashResult, PasswordHasherError> hash(std::string_view password,
                                                    std::optional<std::span<const std::uint8_t>> salt) {
    return hash(password, salt, systemRandomBytes);
}

std::expected<HashResult, PasswordHasherError> hash(std::string_view password,
                                                    std::optional<std::span<const std::uint8_t>> salt,
                                                    const RandomByteSource& random) {
    std::array<std::uint8_t, saltBytes> drawnSalt{};
    if (!salt) {
        // An empty source and a source that reports failure both give randomSourceFailed.
        if (!random || !random(drawnSalt)) {
            return std::unexpected(PasswordHasherError::randomSourceFailed);
        }
        // From here salt points into drawnSalt, which stays alive until the function returns.
        salt = drawnSalt;
    }
    // Only a caller's salt can fail this check; a drawn salt always has saltBytes bytes.
    if (salt->size() != saltBytes) {
        return std::unexpected(PasswordHasherError::invalidSaltLength);
    }
    std::array<std::uint8_t, hashBytes> key{};
    if (!pbkdf2HmacSha256(utf8Bytes(password), *salt, iterations, key)) {
        return std::unexpected(PasswordHasherError::derivationFailed);
    }
    // The derived key comes first in the result and the salt second, both as Base64.
    return HashResult{support::base64Encode(key), support::base64Encode(*salt)};
}

bool verify(std::string_view password, std::string_view hash, std::string_view salt) {
    // Strict decoding: the unpadded forms, which the system never writes, are refused.
    const auto expected = support::base64Decode(hash);
    const auto saltData = support::base64Decode(salt);
    // Bad Base64 and wrong lengths count as a mismatch, so callers only ever learn whether the
    // password matches.
    if (!expected || !saltData || expected->size() != hashBytes || saltData->size() != saltBytes) {
        return false;
    }
    std::array<std::uint8_t, hashBytes> derived{};
    if (!pbkdf2HmacSha256(utf8Bytes(password), *saltData, iterations, derived)) {
        return false;
    }
    const bool matches = constantTimeEquals(derived, *expected);
    // The derived key is wiped before returning, whether or not it matched.
    OPENSSL_cleanse(derived.data(), derived.size());
    return matches;
}

} // namespace lumivane::PasswordHasher
