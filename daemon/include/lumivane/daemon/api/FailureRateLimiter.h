#pragma once

#include "lumivane/daemon/api/Clock.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace lumivane::daemon::api {

// How FailureRateLimiter counts.
struct FailurePolicy {
    // The consecutive failure that first shuts the peer out; those before it are free.
    unsigned blockingFailure = 5;
    std::chrono::seconds firstBlock{1};
    std::chrono::seconds longestBlock{300};
    std::chrono::seconds forgiveAfter{900};
    // The failures of all the peers of one IPv6 /64 together from which every further failure
    // of one of them shuts that peer out at once.
    unsigned networkBlockingFailure = 20;
    // Failures of all peers together in one minute beyond which every failure shuts its peer
    // out, and every peer with failures on record waits, until the minute is over.
    unsigned failuresPerMinute = 100;
    // Peers kept in the table; a peer that is shut out is never dropped to make room.
    std::size_t capacity = 16384;
};

// Slows down password guessing. A peer (one address, http::peerKeyOf) gets its first few
// failed proofs for free; from then on each one shuts it out for twice as long as the one
// before, up to a ceiling, and while it is shut out its requests are refused before any proof
// is looked at. A success, or a long enough quiet, forgives its failures.
//
// Two looser counts stop a guesser that spreads its guesses over many addresses, and neither
// ever refuses a peer that has not failed itself: the failures of a global IPv6 /64 (hosts on
// a LAN share their router's /64, so it cannot stand for one host) start the back-off of its
// failing peers at their first failure once they add up; and beyond a budget of failures a
// minute in all, every failing peer waits until the minute is over.
//
// The table is bounded: beyond `capacity` peers, one that is not shut out is dropped, the
// one that failed least recently. Should every peer of a full table be shut out, a peer that
// is not in it waits too, until the first of them is let in again: a guesser with that many
// addresses cannot go unrecorded.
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

private:
    struct Entry {
        unsigned failures = 0;
        Clock::TimePoint lastFailure;
        Clock::TimePoint blockedUntil;
    };
    // The order in which peers leave a full table: the one let in soonest (those never shut
    // out first), then the one that failed least recently.
    using EvictionKey = std::tuple<Clock::TimePoint, Clock::TimePoint, const std::string*>;
    struct EvictionOrder {
        bool operator()(const EvictionKey& a, const EvictionKey& b) const;
    };
    struct NetworkCount {
        unsigned failures = 0;
        Clock::TimePoint lastFailure;
        std::list<std::string>::iterator position; // in networkRecency_
    };

    using Entries = std::unordered_map<std::string, Entry>;

    // All of these under lock.
    // The peer's entry, or end() once its failures are old enough to be forgiven.
    Entries::iterator find(const std::string& key, Clock::TimePoint now);
    void erase(Entries::iterator entry);
    // Room for one more peer; false when every peer in the table is shut out.
    bool makeRoom(Clock::TimePoint now);
    // Whether the peers of a full table are all shut out, and until when the first is.
    std::optional<Clock::TimePoint> saturatedUntil(Clock::TimePoint now) const;
    // The failures of `network` so far, this one included.
    unsigned countNetworkFailure(const std::string& network, Clock::TimePoint now);
    // Counts a failure against the minute's budget; the end of the minute when it is spent.
    std::optional<Clock::TimePoint> spendBudget(Clock::TimePoint now);
    std::optional<Clock::TimePoint> budgetSpentUntil(Clock::TimePoint now) const;

    const Clock& clock_;
    const FailurePolicy policy_;

    mutable std::mutex lock;
    Entries entries_;                                        // guarded by lock
    std::set<EvictionKey, EvictionOrder> evictionOrder_;     // guarded by lock; one per entry
    std::unordered_map<std::string, NetworkCount> networks_; // guarded by lock
    std::list<std::string> networkRecency_;                  // guarded by lock: most recent failure first
    Clock::TimePoint minuteStart_;                           // guarded by lock
    unsigned failuresThisMinute_ = 0;                        // guarded by lock
};

} // namespace lumivane::daemon::api
