/*
 * Issues and checks single-use nonces for the proof scheme. A nonce is the hex of its issue time,
 * random bytes and a tag: the first bytes of an HMAC-SHA-256, keyed by a random per-process
 * secret, over the key generation, the time and the random bytes. consume can therefore check a
 * nonce without remembering issued ones. Only nonces that pass the tag and lifetime checks are
 * remembered under the lock, until a lifetime after their use, so that a replay is refused. If the
 * secret could not be filled at construction, nothing is issued and every nonce is refused.
 */
#include "lumivane/daemon/api/NonceIssuer.h"

#include "Hex.h"
#include "RandomBytes.h"
#include "lumivane/daemon/api/ProofScheme.h"

#include <algorithm>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace lumivane::daemon::api {

namespace {

// A nonce's bytes: the time of issue (milliseconds since the issuer began, big-endian), random
// bytes, and the tag over both.
constexpr std::size_t issuedLength = 8;
constexpr std::size_t randomLength = 16;
constexpr std::size_t tagLength = 16;
constexpr std::size_t nonceBytes = issuedLength + randomLength + tagLength;
// 40 bytes give the 80 hex digits the proof scheme expects.
static_assert(nonceBytes * 2 == ProofScheme::nonceLength);

// The most significant byte goes first: 0x0102 puts 0x01 in out[6] and 0x02 in out[7].
void putBigEndian(std::uint64_t value, std::uint8_t* out) {
    for (std::size_t index = 0; index < 8; ++index) {
        out[7 - index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

std::uint64_t getBigEndian(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        value = (value << 8) | in[index];
    }
    return value;
}

} // namespace

// Issue times are stored relative to this epoch, on the monotonic clock. capacity bounds how many
// used nonces are remembered at once.
NonceIssuer::NonceIssuer(const Clock& clock, std::size_t capacity)
    : clock_(clock), capacity_(capacity), epoch_(clock.now()) {
    haveSecret_ = fillRandom(secret_);
}

// The secret is wiped before its memory is freed.
NonceIssuer::~NonceIssuer() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

// The generation leads the MAC input, so a nonce issued under one key generation fails its tag
// under any other.
NonceIssuer::Tag NonceIssuer::tagOf(std::uint64_t generation, const std::uint8_t* issuedAndRandom) const {
    std::array<std::uint8_t, 8 + issuedLength + randomLength> message{};
    putBigEndian(generation, message.data());
    std::copy_n(issuedAndRandom, issuedLength + randomLength, message.begin() + 8);
    std::array<std::uint8_t, 32> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), message.data(), message.size(),
         mac.data(), &length);
    Tag tag{};
    std::copy_n(mac.begin(), tag.size(), tag.begin());
    return tag;
}

std::optional<std::string> NonceIssuer::issue(std::uint64_t generation) {
    std::array<std::uint8_t, nonceBytes> bytes{};
    // Only the random bytes are filled here; the time and the tag are written into their own slots
    // after.
    if (!haveSecret_ || !fillRandom(std::span(bytes).subspan(issuedLength, randomLength))) {
        return std::nullopt;
    }
    const auto issuedAt = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - epoch_);
    putBigEndian(static_cast<std::uint64_t>(issuedAt.count()), bytes.data());
    const Tag tag = tagOf(generation, bytes.data());
    std::ranges::copy(tag, bytes.begin() + issuedLength + randomLength);
    return hexEncode(bytes);
}

std::expected<void, NonceIssuer::Refusal> NonceIssuer::consume(std::string_view nonce,
                                                               std::uint64_t generation) {
    const auto bytes = hexDecode(nonce);
    // A wrong length, non-hex text and a missing secret all give the same refusal as a bad tag.
    if (!haveSecret_ || !bytes || bytes->size() != nonceBytes) {
        return std::unexpected(Refusal::notIssuedHere);
    }
    const Tag tag = tagOf(generation, bytes->data());
    // CRYPTO_memcmp takes the same time however many bytes match.
    if (CRYPTO_memcmp(tag.data(), bytes->data() + issuedLength + randomLength, tag.size()) != 0) {
        return std::unexpected(Refusal::notIssuedHere);
    }
    const auto now = clock_.now();
    const auto issuedAt =
        epoch_ + std::chrono::milliseconds(static_cast<std::int64_t>(getBigEndian(bytes->data())));
    // An issue time later than now is refused as well as one older than lifetime.
    if (issuedAt > now || now - issuedAt > lifetime) {
        return std::unexpected(Refusal::expired);
    }
    // Only the random part is remembered; it alone tells one nonce from another within a
    // generation.
    std::string randomPart(reinterpret_cast<const char*>(bytes->data() + issuedLength), randomLength);

    const std::lock_guard guard(lock);
    if (generation != usedGeneration_) {
        // Nonces of the earlier generation fail their tag from now on: nothing to remember.
        used_.clear();
        forgetOrder_.clear();
        usedGeneration_ = generation;
    }
    // Kept a lifetime from its use, which is never before its own expiry.
    while (!forgetOrder_.empty() && forgetOrder_.front().first <= now) {
        used_.erase(forgetOrder_.front().second);
        forgetOrder_.pop_front();
    }
    if (used_.contains(randomPart)) {
        return std::unexpected(Refusal::alreadyUsed);
    }
    // A full table refuses the nonce rather than forgetting a used one that has not expired, which
    // would let that nonce be used again.
    if (used_.size() >= capacity_) {
        return std::unexpected(Refusal::full);
    }
    used_.insert(randomPart);
    forgetOrder_.emplace_back(now + lifetime, std::move(randomPart));
    return {};
}

} // namespace lumivane::daemon::api
