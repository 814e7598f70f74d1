/*
 * Keeps API sessions keyed by random hex ids, each with the last accepted counter and its last-use
 * time, all guarded by one mutex. Every entry belongs to a single key generation, and a call with
 * another generation empties the table first. open drops idle sessions only when the table is
 * full, and then the least recently used one. advance accepts only a strictly rising counter and
 * refreshes the last-use time.
 */
#include "lumivane/daemon/api/SessionTable.h"

#include "Hex.h"
#include "RandomBytes.h"
#include "lumivane/daemon/api/ProofScheme.h"

#include <algorithm>
#include <array>

namespace lumivane::daemon::api {

// Capacity is raised to at least 1, so open can always make room.
SessionTable::SessionTable(const Clock& clock, std::chrono::seconds idleTimeout, std::size_t capacity)
    : clock_(clock), idleTimeout_(idleTimeout), capacity_(std::max<std::size_t>(capacity, 1)) {}

void SessionTable::forgetOtherGenerations(std::uint64_t generation) {
    if (generation != generation_) {
        sessions_.clear();
        generation_ = generation;
    }
}

void SessionTable::forgetIdle(Clock::TimePoint now) {
    std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.lastUsed >= idleTimeout_; });
}

std::optional<std::string> SessionTable::open(std::uint64_t generation) {
    // Half of sessionIdLength in bytes, so the hex id is sessionIdLength characters long.
    std::array<std::uint8_t, ProofScheme::sessionIdLength / 2> bytes{};
    if (!fillRandom(bytes)) {
        return std::nullopt;
    }
    std::string id = hexEncode(bytes);
    const auto now = clock_.now();

    const std::lock_guard guard(lock);
    forgetOtherGenerations(generation);
    if (sessions_.size() >= capacity_) {
        forgetIdle(now);
    }
    if (sessions_.size() >= capacity_) {
        const auto leastRecent = std::ranges::min_element(sessions_, [](const auto& left, const auto& right) {
            return left.second.lastUsed < right.second.lastUsed;
        });
        sessions_.erase(leastRecent);
    }
    sessions_.emplace(id, Session{.lastCounter = 0, .lastUsed = now});
    return id;
}

std::expected<void, SessionTable::Refusal>
SessionTable::advance(std::string_view sessionId, std::uint64_t counter, std::uint64_t generation) {
    const auto now = clock_.now();
    const std::lock_guard guard(lock);
    forgetOtherGenerations(generation);
    const auto found = sessions_.find(std::string(sessionId));
    if (found == sessions_.end()) {
        return std::unexpected(Refusal::unknown);
    }
    Session& session = found->second;
    // A session idle for exactly the timeout counts as expired and is removed, and is reported as
    // unknown.
    if (now - session.lastUsed >= idleTimeout_) {
        sessions_.erase(found);
        return std::unexpected(Refusal::unknown);
    }
    if (counter <= session.lastCounter) {
        return std::unexpected(Refusal::counterNotIncreasing);
    }
    session.lastCounter = counter;
    session.lastUsed = now;
    return {};
}

std::size_t SessionTable::size() const {
    const std::lock_guard guard(lock);
    return sessions_.size();
}

} // namespace lumivane::daemon::api
