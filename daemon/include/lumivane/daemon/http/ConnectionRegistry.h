#pragma once

#include "lumivane/daemon/http/PeerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumivane::daemon::http {

// The TLS handshakes under way that ConnectionRegistry lets one peer, and all peers, hold.
struct HandshakeLimits {
    std::size_t perPeer = std::numeric_limits<std::size_t>::max();
    std::size_t total = std::numeric_limits<std::size_t>::max();
};

// Keeps count of the open connections of every peer and decides which one a new connection
// replaces when a cap is reached. The server asks it on every accept; it owns no socket.
//
// A peer at its cap gives up its own connection quiet longest; when all connections
// together are at the cap, the peer holding the most gives up its connection quiet longest.
// A connection whose request is with the handler, or whose answer is being written, is
// never given up; when no connection can be, the new one is refused.
//
// TLS handshakes under way are bounded apart: a handshake holds the most memory a connection
// ever takes before its peer has shown anything. A peer at its bound gives up its own oldest
// handshake; when all handshakes together are at theirs, the oldest handshake of the peer
// holding the most gives way, so a flood from a few addresses cannot keep others from
// connecting.
class ConnectionRegistry {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    ConnectionRegistry(std::size_t maxConnectionsPerPeer, std::size_t maxConnections,
                       HandshakeLimits handshakes = {});

    struct Admission {
        bool admitted = false;
        // The connection to close to make room, when one had to go.
        std::optional<Id> replaced;
        // The handshake to close to keep handshakes within their bounds, when one had to go.
        std::optional<Id> replacedHandshake;
    };
    // On admission the new connection is counted (and the replaced ones no longer are); one
    // that starts with a handshake counts as handshaking until handshakeDone.
    Admission admit(Id id, const std::string& peer, Clock::time_point now, bool handshake = false);
    void handshakeDone(Id id);

    // The connection received bytes or finished an answer.
    void touch(Id id, Clock::time_point now);
    // While busy, the connection cannot be replaced.
    void setBusy(Id id, bool busy);
    void remove(Id id);

    std::size_t size() const { return connections_.size(); }
    std::size_t connectionsOf(const std::string& peer) const;
    std::size_t handshakes() const { return handshakes_; }
    std::size_t handshakesOf(const std::string& peer) const;

private:
    struct Connection {
        std::string peer;
        Clock::time_point lastActivity;
        bool busy = false;
        bool handshaking = false;
    };

    std::optional<Id> quietestOf(const std::vector<Id>& ids) const;
    std::optional<Id> replaceableForTotalCap() const;
    std::optional<Id> oldestHandshakeOf(const std::string& peer) const;
    // The handshake that gives way to a new one of `peer`, when one must.
    std::optional<Id> handshakeToReplace(const std::string& peer) const;

    std::size_t maxConnectionsPerPeer_;
    std::size_t maxConnections_;
    HandshakeLimits handshakeLimits_;
    std::unordered_map<Id, Connection> connections_;
    std::unordered_map<std::string, std::vector<Id>> connectionsByPeer_;
    std::size_t handshakes_ = 0;
    std::unordered_map<std::string, std::size_t> handshakesByPeer_;
};

} // namespace lumivane::daemon::http
