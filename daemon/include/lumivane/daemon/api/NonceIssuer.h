#pragma once

#include "lumivane/daemon/api/Clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace lumivane::daemon::api {

// Single-use nonces for the authentication challenge. A nonce carries its time of issue and
// a tag under a secret of this process, so issuing one costs no memory: anyone may ask for
// nonces without filling a table. Only a nonce that came with a valid proof is remembered,
// until it would have expired anyway, so that it cannot serve twice.
//
// A nonce belongs to the generation of api-auth.json it was issued under: a new file ends all
// nonces issued before, and so does a restart of the daemon (a new secret).
class NonceIssuer {
public:
    static constexpr std::chrono::seconds lifetime{120};
    // Nonces remembered as used at most; more valid proofs within one lifetime are refused.
    static constexpr std::size_t defaultCapacity = 65536;

    enum class Refusal {
        notIssuedHere, // forged, damaged, of an earlier generation or an earlier run
        expired,
        alreadyUsed,
        full, // too many nonces used within one lifetime
    };

    explicit NonceIssuer(const Clock& clock, std::size_t capacity = defaultCapacity);
    NonceIssuer(const NonceIssuer&) = delete;
    NonceIssuer& operator=(const NonceIssuer&) = delete;
    ~NonceIssuer();

    // A new nonce, ProofScheme::nonceLength lower-case hex digits; nothing when the random
    // source fails.
    std::optional<std::string> issue(std::uint64_t generation);

    // Accepts a nonce once: it must be one of ours, of this generation, and young enough.
    std::expected<void, Refusal> consume(std::string_view nonce, std::uint64_t generation);

private:
    using Tag = std::array<std::uint8_t, 16>;
    Tag tagOf(std::uint64_t generation, const std::uint8_t* issuedAndRandom) const;

    const Clock& clock_;
    const std::size_t capacity_;
    const Clock::TimePoint epoch_;
    std::array<std::uint8_t, 32> secret_{};
    bool haveSecret_ = false;

    std::mutex lock;
    std::uint64_t usedGeneration_ = 0;                                 // guarded by lock
    std::unordered_set<std::string> used_;                             // guarded by lock: the random parts
    std::deque<std::pair<Clock::TimePoint, std::string>> forgetOrder_; // guarded by lock
};

} // namespace lumivane::daemon::api
