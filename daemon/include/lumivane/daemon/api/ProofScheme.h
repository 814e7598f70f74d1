#pragma once

// How a request proves that its sender knows the API password, on both ends: the client
// signs, the daemon checks. docs/api.md describes the same scheme for other clients.
//
// The key is the 32-byte PBKDF2-HMAC-SHA256 hash of the password under the salt of
// api-auth.json: the very bytes stored there as passwordHash. A client derives it once from
// the password; the daemon reads it from the file. A proof is HMAC-SHA256 under that key of
// the canonical string of a request, which binds the method, the target (path and query),
// a SHA-256 digest of the body and the credential: a single-use nonce the daemon issued, or
// a session and a counter that must grow with every request, and the request's deadline, if
// it carries one: the daemon's clock in milliseconds after which the request must not be
// carried out.
//
// Only PBKDF2, HMAC-SHA256 and SHA-256 are used, so a browser page can sign with WebCrypto.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumivane::daemon::api::ProofScheme {

inline constexpr std::string_view schemeName = "LVS-HMAC-SHA256";

inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t proofLength = 32;
// Identifiers the daemon issues, in lower-case hex.
inline constexpr std::size_t sessionIdLength = 32;
inline constexpr std::size_t nonceLength = 80;
// The largest counter: the largest integer a JavaScript number holds exactly.
inline constexpr std::uint64_t maximumCounter = (std::uint64_t{1} << 53) - 1;
// The largest deadline, in milliseconds of the daemon's clock (exact in JavaScript too).
inline constexpr std::int64_t maximumDeadline = (std::int64_t{1} << 53) - 1;
// Longer Authorization values are refused before they are looked at.
inline constexpr std::size_t maximumHeaderLength = 512;

using Key = std::array<std::uint8_t, keyLength>;
using Proof = std::array<std::uint8_t, proofLength>;

struct NonceCredential {
    std::string nonce;
    bool operator==(const NonceCredential&) const = default;
};

struct SessionCredential {
    std::string sessionId;
    std::uint64_t counter = 0; // 1 to maximumCounter
    bool operator==(const SessionCredential&) const = default;
};

using Credential = std::variant<NonceCredential, SessionCredential>;

// A decoded Authorization field.
struct Authorization {
    Credential credential;
    // The daemon's clock in milliseconds (Clock::milliseconds()) after which the request
    // must not be carried out; nothing when the request names none.
    std::optional<std::int64_t> deadline;
    Proof proof{};
    bool operator==(const Authorization&) const = default;
};

// Decodes `LVS-HMAC-SHA256 session="<id>", counter="<n>", deadline="<ms>", proof="<base64>"`
// or `LVS-HMAC-SHA256 nonce="<nonce>", deadline="<ms>", proof="<base64>"`, the deadline
// optional. The scheme and the parameter names
// are case-insensitive, values are quoted, parameters may come in any order; anything else
// (a missing, repeated or unknown parameter, an identifier of the wrong form, a counter out
// of range or with leading zeros, a proof that is not the strict Base64 of 32 bytes) is
// refused with a short reason for the log.
std::expected<Authorization, std::string_view> parseAuthorization(std::string_view value);

// The field value a client sends; parseAuthorization() gives back what it was made from.
std::string formatAuthorization(const Authorization& authorization);

// Lower-case hex of the SHA-256 digest of `body` (of the empty string for no body).
std::string bodyDigest(std::string_view body);

// The six lines the proof covers, joined by line feeds, without a final one:
//   LVS-HMAC-SHA256
//   <method>
//   <target as on the request line: path and query, not decoded>
//   <bodyDigest(body)>
//   nonce <nonce>   or   session <id> <counter>
//   deadline <ms>   or   deadline none
std::string canonicalString(std::string_view method, std::string_view target, std::string_view body,
                            const Credential& credential, std::optional<std::int64_t> deadline);

// HMAC-SHA256 under `key`.
Proof computeProof(const Key& key, std::string_view canonical);

// Compares in time that does not depend on where the first difference lies.
bool proofsEqual(const Proof& left, const Proof& right);

// The key from the password and api-auth.json's Base64 salt, as a client derives it (a full
// PBKDF2 run); nothing when the salt is not the Base64 of 16 bytes.
std::optional<Key> deriveKey(std::string_view password, std::string_view saltBase64);

// The key stored in api-auth.json's passwordHash; nothing when it is not the Base64 of 32
// bytes.
std::optional<Key> keyFromStoredHash(std::string_view passwordHashBase64);

// What a client puts in the Authorization field of a request.
std::string authorizationFor(const Key& key, std::string_view method, std::string_view target,
                             std::string_view body, const Credential& credential,
                             std::optional<std::int64_t> deadline);

} // namespace lumivane::daemon::api::ProofScheme
