#include "lumivane/daemon/api/FailureRateLimiter.h"

#include "Hex.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstring>

namespace lumivane::daemon::api {

FailureRateLimiter::FailureRateLimiter(const Clock& clock, FailurePolicy policy)
    : clock_(clock), policy_(policy) {}

std::string FailureRateLimiter::peerKey(std::string_view peerAddress) {
    const std::string address(peerAddress);
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
        return address;
    }
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
        constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin())) {
            std::array<char, INET_ADDRSTRLEN> text{};
            ::inet_ntop(AF_INET, bytes.data() + 12, text.data(), text.size());
            return text.data();
        }
        return hexEncode(std::span(bytes).first(8)) + "/64";
    }
    return address;
}

FailureRateLimiter::Entry* FailureRateLimiter::find(const std::string& key, Clock::TimePoint now) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return nullptr;
    }
    Entry& entry = found->second;
    if (now >= entry.blockedUntil && now - entry.lastFailure >= policy_.forgiveAfter) {
        recency_.erase(entry.position);
        entries_.erase(found);
        return nullptr;
    }
    return &entry;
}

std::optional<std::chrono::seconds> FailureRateLimiter::retryAfter(std::string_view peerAddress) {
    const std::string key = peerKey(peerAddress);
    const auto now = clock_.now();
    const std::lock_guard guard(lock);
    const Entry* entry = find(key, now);
    if (entry == nullptr || now >= entry->blockedUntil) {
        return std::nullopt;
    }
    // Whole seconds, rounded up, so that a client that waits exactly that long is let in.
    const auto remaining = entry->blockedUntil - now;
    return std::chrono::ceil<std::chrono::seconds>(remaining);
}

FailureRateLimiter::Failure FailureRateLimiter::recordFailure(std::string_view peerAddress) {
    std::string key = peerKey(peerAddress);
    const auto now = clock_.now();
    const std::lock_guard guard(lock);
    Entry* entry = find(key, now);
    if (entry == nullptr) {
        while (entries_.size() >= std::max<std::size_t>(policy_.capacity, 1)) {
            entries_.erase(recency_.back());
            recency_.pop_back();
        }
        recency_.push_front(key);
        entry = &entries_.emplace(std::move(key), Entry{.position = recency_.begin()}).first->second;
    } else {
        recency_.splice(recency_.begin(), recency_, entry->position);
    }
    entry->lastFailure = now;
    ++entry->failures;
    Failure failure{.consecutiveFailures = entry->failures};
    if (entry->failures >= policy_.blockingFailure) {
        // 1, 2, 4, … times the first block; the shift is capped long before it could overflow.
        const unsigned doublings = std::min(entry->failures - policy_.blockingFailure, 20U);
        const auto block =
            std::min(policy_.firstBlock * (std::int64_t{1} << doublings), policy_.longestBlock);
        entry->blockedUntil = now + block;
        failure.blockedFor = block;
    }
    return failure;
}

void FailureRateLimiter::recordSuccess(std::string_view peerAddress) {
    const std::string key = peerKey(peerAddress);
    const std::lock_guard guard(lock);
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        recency_.erase(found->second.position);
        entries_.erase(found);
    }
}

std::size_t FailureRateLimiter::trackedPeers() const {
    const std::lock_guard guard(lock);
    return entries_.size();
}

} // namespace lumivane::daemon::api
