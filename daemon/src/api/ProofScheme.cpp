/*
 * Parses, formats and checks an Authorization header whose proof is an HMAC-SHA256 over a
 * canonical text of the request. parseAuthorization splits the field into quoted name="value"
 * parameters and yields a decoded proof, an optional deadline, and a credential that is either a
 * nonce or a session id with a counter. canonicalString joins the scheme name, method, target,
 * body digest, credential and deadline one per line. computeProof keys HMAC-SHA256 with that text,
 * and proofsEqual compares two proofs. authorizationFor does the client side: it computes the
 * proof and formats a field that parseAuthorization reads back.
 */
#include "lumivane/daemon/api/ProofScheme.h"

#include "Hex.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/support/Base64.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace lumivane::daemon::api::ProofScheme {

namespace {

// ranges::equal returns false when the lengths differ. Converting to unsigned char before tolower
// keeps bytes above 127 out of tolower's undefined negative range.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Only space and tab count as blanks. A CR or LF is not skipped, so it makes the parse fail.
bool isSpace(char character) {
    return character == ' ' || character == '\t';
}

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// A counter or deadline as written: decimal digits without a leading zero, 1 to `maximum`
// (at most 16 digits).
std::optional<std::uint64_t> parsePositive(std::string_view text, std::uint64_t maximum) {
    // Empty text fails, and so does any leading zero, which rejects "0" and "007" alike. At most
    // 16 digits stay far below 2^64, so from_chars cannot overflow. A sign is refused, because
    // from_chars for an unsigned type takes no '-' or '+'.
    if (text.empty() || text.front() == '0' || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits, so "12a" fails. A value over the limit fails too: with a
    // maximum of 100, "101" is refused.
    if (error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

struct Parameters {
    std::optional<std::string_view> nonce;
    std::optional<std::string_view> session;
    std::optional<std::string_view> counter;
    std::optional<std::string_view> deadline;
    std::optional<std::string_view> proof;

    // The name must match one of the five exactly, apart from case. Blanks are not trimmed, so
    // "nonce " with a trailing space is unknown and returns nullptr.
    std::optional<std::string_view>* slot(std::string_view name) {
        if (equalIgnoringCase(name, "nonce")) {
            return &nonce;
        }
        if (equalIgnoringCase(name, "session")) {
            return &session;
        }
        if (equalIgnoringCase(name, "counter")) {
            return &counter;
        }
        if (equalIgnoringCase(name, "deadline")) {
            return &deadline;
        }
        if (equalIgnoringCase(name, "proof")) {
            return &proof;
        }
        return nullptr;
    }
};

// name="value" pairs separated by commas, with optional blanks around the commas.
std::expected<Parameters, std::string_view> parseParameters(std::string_view text) {
    Parameters parameters;
    while (true) {
        text = skipSpace(text);
        // The name is everything before the first '=', so "nonce =" keeps its blank and is refused
        // as unknown.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            return std::unexpected("a parameter without a value");
        }
        const std::string_view name = text.substr(0, equals);
        auto* slot = parameters.slot(name);
        if (slot == nullptr) {
            return std::unexpected("an unknown parameter");
        }
        // Each parameter may appear at most once.
        if (slot->has_value()) {
            return std::unexpected("a repeated parameter");
        }
        text.remove_prefix(equals + 1);
        if (text.empty() || text.front() != '"') {
            return std::unexpected("an unquoted value");
        }
        // The value ends at the next quote. Escapes are refused just below, so a value can never
        // hold a quote.
        const std::size_t closing = text.find('"', 1);
        if (closing == std::string_view::npos) {
            return std::unexpected("an unterminated value");
        }
        const std::string_view value = text.substr(1, closing - 1);
        if (value.find('\\') != std::string_view::npos) {
            return std::unexpected("an escape in a value");
        }
        *slot = value;
        // After the closing quote only blanks, then either the end or a comma, may follow. A
        // trailing comma loops back, finds no '=' in the empty rest, and fails as "a parameter
        // without a value".
        text = skipSpace(text.substr(closing + 1));
        if (text.empty()) {
            return parameters;
        }
        if (text.front() != ',') {
            return std::unexpected("parameters not separated by a comma");
        }
        text.remove_prefix(1);
    }
}

} // namespace

std::expected<Authorization, std::string_view> parseAuthorization(std::string_view value) {
    // The length limit is checked before any parsing.
    if (value.size() > maximumHeaderLength) {
        return std::unexpected("an Authorization field too long");
    }
    // The scheme name is matched without case and must be followed by at least one space or tab.
    // The bare name alone, or the name followed by any other character, counts as another scheme.
    if (value.size() <= schemeName.size() ||
        !equalIgnoringCase(value.substr(0, schemeName.size()), schemeName) ||
        !isSpace(value[schemeName.size()])) {
        return std::unexpected("another authentication scheme");
    }
    // The remainder still starts with the blank, which parseParameters skips.
    const auto parameters = parseParameters(value.substr(schemeName.size()));
    if (!parameters) {
        return std::unexpected(parameters.error());
    }
    if (!parameters->proof) {
        return std::unexpected("no proof");
    }
    // The proof must decode from Base64 to exactly proofLength bytes.
    const auto proofBytes = support::base64Decode(*parameters->proof);
    if (!proofBytes || proofBytes->size() != proofLength) {
        return std::unexpected("a proof that is not the Base64 of 32 bytes");
    }
    Authorization authorization;
    std::ranges::copy(*proofBytes, authorization.proof.begin());
    // A deadline is optional. When present, it must be a number from 1 to maximumDeadline.
    if (parameters->deadline) {
        const auto deadline = parsePositive(*parameters->deadline, maximumDeadline);
        if (!deadline) {
            return std::unexpected("a malformed deadline");
        }
        authorization.deadline = static_cast<std::int64_t>(*deadline);
    }

    // A nonce excludes both session and counter, so a nonce sent with only a counter is refused
    // too.
    if (parameters->nonce) {
        if (parameters->session || parameters->counter) {
            return std::unexpected("both a nonce and a session");
        }
        if (!isLowerHex(*parameters->nonce, nonceLength)) {
            return std::unexpected("a malformed nonce");
        }
        authorization.credential = NonceCredential{std::string(*parameters->nonce)};
        return authorization;
    }
    // Without a nonce, the session and the counter are both required.
    if (!parameters->session || !parameters->counter) {
        return std::unexpected("neither a nonce nor a session and counter");
    }
    if (!isLowerHex(*parameters->session, sessionIdLength)) {
        return std::unexpected("a malformed session");
    }
    const auto counter = parsePositive(*parameters->counter, maximumCounter);
    if (!counter) {
        return std::unexpected("a malformed counter");
    }
    authorization.credential = SessionCredential{std::string(*parameters->session), *counter};
    return authorization;
}

// Parameters are written in a fixed order (credential, deadline, proof), with one space after the
// scheme name and ", " between pairs. parseAuthorization accepts this layout in any order.
std::string formatAuthorization(const Authorization& authorization) {
    std::string value(schemeName);
    if (const auto* nonce = std::get_if<NonceCredential>(&authorization.credential)) {
        value += " nonce=\"" + nonce->nonce + "\"";
    } else {
        const auto& session = std::get<SessionCredential>(authorization.credential);
        value +=
            " session=\"" + session.sessionId + "\", counter=\"" + std::to_string(session.counter) + "\"";
    }
    if (authorization.deadline) {
        value += ", deadline=\"" + std::to_string(*authorization.deadline) + "\"";
    }
    value += ", proof=\"" + support::base64Encode(authorization.proof) + "\"";
    return value;
}

// The SHA-256 of the body, hex-encoded. An empty body still gets a digest, the one for zero bytes.
std::string bodyDigest(std::string_view body) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest.data());
    return hexEncode(digest);
}

// Method and target go in exactly as given, so any difference between client and server changes
// the proof. Example: nonce N with deadline 5000 gives the lines scheme, "GET", "/api/v1/info",
// the digest, "nonce N" and "deadline 5000". An absent deadline is written "none", so adding or
// dropping a deadline invalidates the proof.
std::string canonicalString(std::string_view method, std::string_view target, std::string_view body,
                            const Credential& credential, std::optional<std::int64_t> deadline) {
    std::string canonical;
    // The reserve is only a capacity hint; the appends grow the string as needed.
    canonical.reserve(schemeName.size() + method.size() + target.size() + 64 + 130);
    canonical.append(schemeName).append("\n");
    canonical.append(method).append("\n");
    canonical.append(target).append("\n");
    canonical.append(bodyDigest(body)).append("\n");
    if (const auto* nonce = std::get_if<NonceCredential>(&credential)) {
        canonical.append("nonce ").append(nonce->nonce);
    } else {
        const auto& session = std::get<SessionCredential>(credential);
        canonical.append("session ")
            .append(session.sessionId)
            .append(" ")
            .append(std::to_string(session.counter));
    }
    canonical.append("\ndeadline ").append(deadline ? std::to_string(*deadline) : "none");
    return canonical;
}

// The proof array is sized for a SHA-256 output, which HMAC fills whole. The returned length is
// not needed.
Proof computeProof(const Key& key, std::string_view canonical) {
    Proof proof{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), proof.data(), &length);
    return proof;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool proofsEqual(const Proof& left, const Proof& right) {
    return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

// Hashes the password with the decoded salt and turns the Base64 hash into a key. This is the key
// keyFromStoredHash gives for the stored hash, which lets a client holding the password and the
// challenge's salt prove requests.
std::optional<Key> deriveKey(std::string_view password, std::string_view saltBase64) {
    const auto salt = support::base64Decode(saltBase64);
    if (!salt) {
        return std::nullopt;
    }
    const auto hashed = PasswordHasher::hash(password, std::span<const std::uint8_t>(*salt));
    if (!hashed) {
        return std::nullopt;
    }
    return keyFromStoredHash(hashed->hash);
}

// The decoded hash must be exactly keyLength bytes. The decoded copy is wiped once it has been
// copied into the key.
std::optional<Key> keyFromStoredHash(std::string_view passwordHashBase64) {
    auto bytes = support::base64Decode(passwordHashBase64);
    if (!bytes || bytes->size() != keyLength) {
        return std::nullopt;
    }
    Key key{};
    std::ranges::copy(*bytes, key.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

// Client side: builds the canonical text, proves it with the key, and formats the header value in
// one call.
std::string authorizationFor(const Key& key, std::string_view method, std::string_view target,
                             std::string_view body, const Credential& credential,
                             std::optional<std::int64_t> deadline) {
    const std::string canonical = canonicalString(method, target, body, credential, deadline);
    return formatAuthorization(Authorization{credential, deadline, computeProof(key, canonical)});
}

} // namespace lumivane::daemon::api::ProofScheme
