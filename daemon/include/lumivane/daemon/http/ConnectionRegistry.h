#pragma once

#include "lumivane/daemon/http/PeerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumivane::daemon::http {

// Keeps count of the open connections of every peer and decides which one a new connection
// replaces when a cap is reached. The server asks it on every accept; it owns no socket.
//
// A peer at its cap gives up its own connection quiet longest; when all connections
// together are at the cap, the peer holding the most gives up its connection quiet longest.
// A connection whose request is with the handler, or whose answer is being written, is
// never given up; when no connection can be, the new one is refused.
class ConnectionRegistry {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    ConnectionRegistry(std::size_t maxConnectionsPerPeer, std::size_t maxConnections);

    struct Admission {
        bool admitted = false;
        // The connection to close to make room, when one had to go.
        std::optional<Id> replaced;
    };
    // On admission the new connection is counted (and the replaced one no longer is).
    Admission admit(Id id, const std::string& peer, Clock::time_point now);

    // The connection received bytes or finished an answer.
    void touch(Id id, Clock::time_point now);
    // While busy, the connection cannot be replaced.
    void setBusy(Id id, bool busy);
    void remove(Id id);

    std::size_t size() const { return connections_.size(); }
    std::size_t connectionsOf(const std::string& peer) const;

private:
    struct Connection {
        std::string peer;
        Clock::time_point lastActivity;
        bool busy = false;
    };

    std::optional<Id> quietestOf(const std::vector<Id>& ids) const;
    std::optional<Id> replaceableForTotalCap() const;

    std::size_t maxConnectionsPerPeer_;
    std::size_t maxConnections_;
    std::unordered_map<Id, Connection> connections_;
    std::unordered_map<std::string, std::vector<Id>> connectionsByPeer_;
};

} // namespace lumivane::daemon::http
