#pragma once

#include "lumivane/daemon/api/Clock.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumivane::daemon::api {

// How FailureRateLimiter counts.
struct FailurePolicy {
    // The consecutive failure that first shuts the peer out; those before it are free.
    unsigned blockingFailure = 5;
    std::chrono::seconds firstBlock{1};
    std::chrono::seconds longestBlock{300};
    std::chrono::seconds forgiveAfter{900};
    std::size_t capacity = 4096;
};

// Slows down password guessing, one peer at a time. A peer's first few failed proofs cost it
// nothing; from then on each one shuts it out for twice as long as the one before, up to a
// ceiling, and while it is shut out its requests are refused before any proof is looked at.
// A success, or a long enough quiet, forgives the failures. Other peers are never affected:
// there is no global limit to exhaust.
//
// A peer is an IPv4 address, or an IPv6 /64 network (one host may hold a whole /64). The
// table is bounded: beyond `capacity` peers, the one that failed least recently is dropped.
class FailureRateLimiter {
public:
    struct Failure {
        unsigned consecutiveFailures = 0;
        // How long the peer is now shut out, when this failure did that.
        std::optional<std::chrono::seconds> blockedFor;
    };

    explicit FailureRateLimiter(const Clock& clock, FailurePolicy policy = FailurePolicy{});

    // How long `peerAddress` must still wait, rounded up to whole seconds; nothing when it may
    // try now.
    std::optional<std::chrono::seconds> retryAfter(std::string_view peerAddress);
    Failure recordFailure(std::string_view peerAddress);
    void recordSuccess(std::string_view peerAddress);

    std::size_t trackedPeers() const;

    // The key under which an address is counted: the IPv4 address (also of an IPv4-mapped
    // IPv6 one), an IPv6 address's first 64 bits, or the text itself when it is neither.
    static std::string peerKey(std::string_view peerAddress);

private:
    struct Entry {
        unsigned failures = 0;
        Clock::TimePoint lastFailure;
        Clock::TimePoint blockedUntil;
        std::list<std::string>::iterator position; // in recency_
    };

    // Under lock: the peer's entry with its failures forgiven if they are old enough.
    Entry* find(const std::string& key, Clock::TimePoint now);

    const Clock& clock_;
    const FailurePolicy policy_;

    mutable std::mutex lock;
    std::unordered_map<std::string, Entry> entries_; // guarded by lock
    std::list<std::string> recency_;                 // guarded by lock: most recent failure first
};

} // namespace lumivane::daemon::api
