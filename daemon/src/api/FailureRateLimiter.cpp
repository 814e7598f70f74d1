/*
 * Throttles failed authentications at three levels. Each peer key has a record of failures and a
 * blocked-until time, each network key has a failure count in a bounded recency list, and all
 * peers together share a per-minute failure budget. recordFailure updates all three and sets a
 * doubling back-off; retryAfter tells a peer how long it must still wait; recordSuccess drops the
 * peer's record. Peer records live in a map mirrored by an ordered set of (blockedUntil,
 * lastFailure, key pointer), which must always change together. The public methods take the mutex,
 * and the private helpers are only called with it held.
 */
#include "lumivane/daemon/api/FailureRateLimiter.h"

#include "lumivane/daemon/http/PeerAddress.h"

#include <algorithm>

namespace lumivane::daemon::api {

namespace {

constexpr std::chrono::minutes budgetPeriod{1};

// For example, 1.2 s left gives a wait of 2 s.
std::chrono::seconds wholeSecondsUntil(Clock::TimePoint until, Clock::TimePoint now) {
    // Rounded up, so that a client that waits exactly that long is let in.
    return std::chrono::ceil<std::chrono::seconds>(until - now);
}

} // namespace

// The pointed-to key strings are compared, not the pointers, so entries with equal times are
// ordered by key text rather than by address.
bool FailureRateLimiter::EvictionOrder::operator()(const EvictionKey& a, const EvictionKey& b) const {
    return std::tie(std::get<0>(a), std::get<1>(a), *std::get<2>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), *std::get<2>(b));
}

FailureRateLimiter::FailureRateLimiter(const Clock& clock, FailurePolicy policy)
    : clock_(clock), policy_(policy) {}

// Forgetting happens lazily here. An entry whose block has ended and whose last failure is at
// least forgiveAfter old is erased and reported as absent, so that peer starts from zero failures.
FailureRateLimiter::Entries::iterator FailureRateLimiter::find(const std::string& key, Clock::TimePoint now) {
    const auto found = entries_.find(key);
    if (found != entries_.end() && now >= found->second.blockedUntil &&
        now - found->second.lastFailure >= policy_.forgiveAfter) {
        erase(found);
        return entries_.end();
    }
    return found;
}

void FailureRateLimiter::erase(Entries::iterator entry) {
    // The set entry is removed first, while the map entry is still alive: its key pointer points
    // at the map's own key string.
    evictionOrder_.erase({entry->second.blockedUntil, entry->second.lastFailure, &entry->first});
    entries_.erase(entry);
}

bool FailureRateLimiter::makeRoom(Clock::TimePoint now) {
    // A capacity of 0 is treated as 1. The set is ordered by blockedUntil first, so if its front
    // is still blocked, every entry is.
    while (entries_.size() >= std::max<std::size_t>(policy_.capacity, 1)) {
        const auto& [blockedUntil, lastFailure, key] = *evictionOrder_.begin();
        if (blockedUntil > now) {
            return false; // every peer in the table is shut out
        }
        erase(entries_.find(*key));
    }
    return true;
}

// Only a full table whose earliest-freed entry is still blocked makes an unknown peer wait, until
// that entry's block ends.
std::optional<Clock::TimePoint> FailureRateLimiter::saturatedUntil(Clock::TimePoint now) const {
    if (entries_.size() < std::max<std::size_t>(policy_.capacity, 1) || evictionOrder_.empty()) {
        return std::nullopt;
    }
    const auto firstLetIn = std::get<0>(*evictionOrder_.begin());
    return firstLetIn > now ? std::optional(firstLetIn) : std::nullopt;
}

// The recency list keeps the most recent network at the front. Each map entry holds its list
// position, and splice moves that node without invalidating the iterator. A network quiet for
// forgiveAfter starts counting again from zero. The result counts this failure too.
unsigned FailureRateLimiter::countNetworkFailure(const std::string& network, Clock::TimePoint now) {
    auto found = networks_.find(network);
    if (found == networks_.end()) {
        // Dropping a network's count only forgets a reason to start back-offs early.
        while (networks_.size() >= std::max<std::size_t>(policy_.capacity, 1)) {
            networks_.erase(networkRecency_.back());
            networkRecency_.pop_back();
        }
        networkRecency_.push_front(network);
        found = networks_.emplace(network, NetworkCount{.position = networkRecency_.begin()}).first;
    } else {
        networkRecency_.splice(networkRecency_.begin(), networkRecency_, found->second.position);
        if (now - found->second.lastFailure >= policy_.forgiveAfter) {
            found->second.failures = 0;
        }
    }
    found->second.lastFailure = now;
    return ++found->second.failures;
}

std::optional<Clock::TimePoint> FailureRateLimiter::spendBudget(Clock::TimePoint now) {
    // The window opens at the first failure after the previous window has run out, not on clock
    // minutes.
    if (now - minuteStart_ >= budgetPeriod) {
        minuteStart_ = now;
        failuresThisMinute_ = 0;
    }
    ++failuresThisMinute_;
    return budgetSpentUntil(now);
}

std::optional<Clock::TimePoint> FailureRateLimiter::budgetSpentUntil(Clock::TimePoint now) const {
    // For example, with failuresPerMinute at 30, the 30th failure inside a window makes every
    // failing peer wait until the window ends.
    if (now - minuteStart_ < budgetPeriod && failuresThisMinute_ >= policy_.failuresPerMinute) {
        return minuteStart_ + budgetPeriod;
    }
    return std::nullopt;
}

// Returns nullopt when the peer may try now. find may erase a forgiven entry, so this is not
// const.
std::optional<std::chrono::seconds> FailureRateLimiter::retryAfter(std::string_view peerAddress) {
    const std::string key = http::peerKeyOf(peerAddress);
    const auto now = clock_.now();
    const std::lock_guard guard(lock);
    std::optional<Clock::TimePoint> until;
    if (const auto entry = find(key, now); entry != entries_.end()) {
        if (now < entry->second.blockedUntil) {
            until = entry->second.blockedUntil;
        }
        // A peer with failures on record waits out a spent budget; one without is let try.
        if (const auto budget = budgetSpentUntil(now)) {
            until = std::max(until.value_or(now), *budget);
        }
    } else {
        until = saturatedUntil(now);
    }
    if (!until) {
        return std::nullopt;
    }
    return wholeSecondsUntil(*until, now);
}

FailureRateLimiter::Failure FailureRateLimiter::recordFailure(std::string_view peerAddress) {
    std::string key = http::peerKeyOf(peerAddress);
    const auto network = http::networkKeyOf(peerAddress);
    const auto now = clock_.now();
    const std::lock_guard guard(lock);
    // The budget and the network count are spent before the peer is looked up, so a failure counts
    // toward both even when the peer cannot be recorded.
    const auto budgetSpent = spendBudget(now);
    const unsigned networkFailures = network ? countNetworkFailure(*network, now) : 0;

    auto found = find(key, now);
    if (found == entries_.end()) {
        if (!makeRoom(now)) {
            // Not recorded, yet not let go: a peer missing from a full table waits (retryAfter).
            return Failure{.consecutiveFailures = 1,
                           .blockedFor = wholeSecondsUntil(*saturatedUntil(now), now)};
        }
        found = entries_.emplace(std::move(key), Entry{}).first;
    } else {
        // The old set entry is removed before the times change; it is reinserted with the new
        // times below.
        evictionOrder_.erase({found->second.blockedUntil, found->second.lastFailure, &found->first});
    }
    Entry* entry = &found->second;
    entry->lastFailure = now;
    ++entry->failures;
    Failure failure{.consecutiveFailures = entry->failures};

    // The back-off starts at the peer's own blocking failure, or at its first one when its
    // network or all peers together have failed too often.
    std::optional<unsigned> doublings;
    // For example, with blockingFailure 5 and firstBlock 1 s, failures 5, 6 and 7 block for 1, 2
    // and 4 s. With the budget spent, the second failure already blocks for 2 s.
    if (entry->failures >= policy_.blockingFailure) {
        doublings = entry->failures - policy_.blockingFailure;
    } else if (budgetSpent || (network && networkFailures >= policy_.networkBlockingFailure)) {
        doublings = entry->failures - 1;
    }
    if (doublings) {
        // 1, 2, 4, … times the first block; the shift is capped long before it could overflow.
        const auto block = std::min(policy_.firstBlock * (std::int64_t{1} << std::min(*doublings, 20U)),
                                    policy_.longestBlock);
        // A block never ends before the spent budget's window does.
        entry->blockedUntil = std::max(now + block, budgetSpent.value_or(now));
        failure.blockedFor = wholeSecondsUntil(entry->blockedUntil, now);
    }
    evictionOrder_.insert({entry->blockedUntil, entry->lastFailure, &found->first});
    return failure;
}

// Only the peer's record is dropped; its network's count and the shared budget stay as they are.
void FailureRateLimiter::recordSuccess(std::string_view peerAddress) {
    const std::string key = http::peerKeyOf(peerAddress);
    const std::lock_guard guard(lock);
    if (const auto found = entries_.find(key); found != entries_.end()) {
        erase(found);
    }
}

std::size_t FailureRateLimiter::trackedPeers() const {
    const std::lock_guard guard(lock);
    return entries_.size();
}

} // namespace lumivane::daemon::api
