/*
 * Decides which client connections the server keeps, under caps per peer and in total, and
 * separate caps for connections still in their TLS handshake. For a handshake, admit first evicts
 * the least recently active handshake of the same peer or, at the total handshake cap, of the peer
 * with the most handshakes. Then, at a connection cap, it evicts the idle connection that has been
 * quiet longest, and refuses only when none can go. connections_, connectionsByPeer_, handshakes_
 * and handshakesByPeer_ are kept consistent by remove and handshakeDone.
 */
#include "lumivane/daemon/http/ConnectionRegistry.h"

#include <algorithm>

namespace lumivane::daemon::http {

// Caps below 1 are raised to 1, so a zero limit still admits one connection.
ConnectionRegistry::ConnectionRegistry(std::size_t maxConnectionsPerPeer, std::size_t maxConnections,
                                       HandshakeLimits handshakes)
    : maxConnectionsPerPeer_(std::max<std::size_t>(maxConnectionsPerPeer, 1)),
      maxConnections_(std::max<std::size_t>(maxConnections, 1)),
      handshakeLimits_{std::max<std::size_t>(handshakes.perPeer, 1),
                       std::max<std::size_t>(handshakes.total, 1)} {}

namespace {

// Of `ids`, the connection in `connections` that `qualifies` and was last active the longest ago.
std::optional<ConnectionRegistry::Id> longestQuietOf(const auto& connections, const auto& ids,
                                                     auto qualifies) {
    // The earliest lastActivity wins; the strict comparison keeps the first of equal times in ids'
    // order. If nothing qualifies, the result is nullopt.
    std::optional<ConnectionRegistry::Id> found;
    auto since = ConnectionRegistry::Clock::time_point::max();
    for (const auto id : ids) {
        const auto& connection = connections.at(id);
        if (qualifies(connection) && connection.lastActivity < since) {
            found = id;
            since = connection.lastActivity;
        }
    }
    return found;
}

} // namespace

std::optional<ConnectionRegistry::Id> ConnectionRegistry::quietestOf(const std::vector<Id>& ids) const {
    return longestQuietOf(connections_, ids, [](const Connection& connection) { return !connection.busy; });
}

std::optional<ConnectionRegistry::Id> ConnectionRegistry::replaceableForTotalCap() const {
    // The peers by the number of their connections, most first; the first that has a
    // connection it can give up gives it.
    std::vector<const std::vector<Id>*> peers;
    peers.reserve(connectionsByPeer_.size());
    for (const auto& [peer, ids] : connectionsByPeer_) {
        peers.push_back(&ids);
    }
    // std::ranges::sort is not stable, so peers with equal counts come in no set order.
    std::ranges::sort(peers, [](const auto* a, const auto* b) { return a->size() > b->size(); });
    for (const auto* ids : peers) {
        // A peer whose connections are all busy is skipped in favour of the next.
        if (auto quietest = quietestOf(*ids)) {
            return quietest;
        }
    }
    return std::nullopt;
}

std::optional<ConnectionRegistry::Id> ConnectionRegistry::oldestHandshakeOf(const std::string& peer) const {
    const auto ids = connectionsByPeer_.find(peer);
    if (ids == connectionsByPeer_.end()) {
        return std::nullopt;
    }
    return longestQuietOf(connections_, ids->second,
                          [](const Connection& connection) { return connection.handshaking; });
}

// For example, with a per-peer cap of 2 and a total of 4 held as A:3 and B:1, a new handshake from
// C replaces A's least recently active handshake. A handshake is evicted only at one of the caps,
// and only if one exists.
std::optional<ConnectionRegistry::Id> ConnectionRegistry::handshakeToReplace(const std::string& peer) const {
    if (handshakesOf(peer) >= handshakeLimits_.perPeer) {
        return oldestHandshakeOf(peer);
    }
    if (handshakes_ < handshakeLimits_.total) {
        return std::nullopt;
    }
    const auto busiest = std::ranges::max_element(
        handshakesByPeer_, [](const auto& a, const auto& b) { return a.second < b.second; });
    return busiest == handshakesByPeer_.end() ? std::nullopt : oldestHandshakeOf(busiest->first);
}

ConnectionRegistry::Admission ConnectionRegistry::admit(Id id, const std::string& peer, Clock::time_point now,
                                                        bool handshake) {
    Admission admission;
    // This eviction happens before the connection caps are checked, and it stands even if
    // admission is then refused.
    if (handshake) {
        admission.replacedHandshake = handshakeToReplace(peer);
        if (admission.replacedHandshake) {
            remove(*admission.replacedHandshake);
        }
    }
    const auto own = connectionsByPeer_.find(peer);
    // The per-peer cap is checked first. A peer at its own cap can replace only one of its own
    // connections, never another peer's.
    if (own != connectionsByPeer_.end() && own->second.size() >= maxConnectionsPerPeer_) {
        admission.replaced = quietestOf(own->second);
        if (!admission.replaced) {
            return admission;
        }
    } else if (connections_.size() >= maxConnections_) {
        admission.replaced = replaceableForTotalCap();
        if (!admission.replaced) {
            return admission;
        }
    }
    if (admission.replaced) {
        remove(*admission.replaced);
    }
    // The new connection starts not busy, with its last activity set to now.
    connections_.emplace(id, Connection{peer, now, false, handshake});
    connectionsByPeer_[peer].push_back(id);
    if (handshake) {
        ++handshakes_;
        ++handshakesByPeer_[peer];
    }
    admission.admitted = true;
    return admission;
}

// The handshaking flag guards the counters, so a second call, or a call for an id that never
// handshook, changes nothing. A peer's count is erased at zero, so handshakeToReplace sees only
// peers that still have handshakes.
void ConnectionRegistry::handshakeDone(Id id) {
    const auto found = connections_.find(id);
    if (found == connections_.end() || !found->second.handshaking) {
        return;
    }
    found->second.handshaking = false;
    --handshakes_;
    if (const auto peer = handshakesByPeer_.find(found->second.peer);
        peer != handshakesByPeer_.end() && --peer->second == 0) {
        handshakesByPeer_.erase(peer);
    }
}

// Ids already removed are ignored here and in setBusy.
void ConnectionRegistry::touch(Id id, Clock::time_point now) {
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.lastActivity = now;
    }
}

void ConnectionRegistry::setBusy(Id id, bool busy) {
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.busy = busy;
    }
}

void ConnectionRegistry::remove(Id id) {
    // This runs first, while the entry still exists, so the counters drop for a connection removed
    // mid-handshake. Unknown ids are ignored.
    handshakeDone(id);
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    const auto peer = connectionsByPeer_.find(found->second.peer);
    if (peer != connectionsByPeer_.end()) {
        std::erase(peer->second, id);
        if (peer->second.empty()) {
            connectionsByPeer_.erase(peer);
        }
    }
    connections_.erase(found);
}

std::size_t ConnectionRegistry::handshakesOf(const std::string& peer) const {
    const auto found = handshakesByPeer_.find(peer);
    return found == handshakesByPeer_.end() ? 0 : found->second;
}

std::size_t ConnectionRegistry::connectionsOf(const std::string& peer) const {
    const auto found = connectionsByPeer_.find(peer);
    return found == connectionsByPeer_.end() ? 0 : found->second.size();
}

} // namespace lumivane::daemon::http
