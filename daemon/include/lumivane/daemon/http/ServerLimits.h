#pragma once

#include <chrono>
#include <cstddef>

namespace lumivane::daemon::http {

// What one connection, and one peer, may take of the server. Each bound exists so that a
// client that is slow, silent, oversized or numerous costs only its own answers.
struct ServerLimits {
    // The request line and header fields together; more is answered with 431.
    std::size_t maxHeaderBytes = 8 * 1024;
    // A request body, announced by Content-Length (answered with 413 before any of it is read)
    // or sent in chunks (answered with 413 once the chunks pass it). Control requests are
    // small JSON documents.
    std::size_t maxBodyBytes = 64 * 1024;

    // From a connection's first byte of a request (or, for a new connection, from its accept)
    // to the end of that request's header; the TLS handshake of a new connection counts too.
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
    // From the end of the header to the end of the body.
    std::chrono::milliseconds bodyTimeout{std::chrono::seconds(10)};
    // How long a keep-alive connection may wait, silent, for its next request.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
    // For an answer to be taken by the peer.
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(10)};

    // Connections of one peer (one address, peerKeyOf). A peer's new connection beyond this
    // replaces the peer's own connection that has been quiet longest.
    std::size_t maxConnectionsPerPeer = 64;
    // Connections of all peers together. A new connection beyond this replaces the connection
    // quiet longest of the peer that holds the most, so no peer can keep another out.
    std::size_t maxConnections = 16 * 1024;

    // TLS handshakes under way, of one peer and of all peers together. A connection in its
    // handshake holds about 96 KiB before its peer has shown anything; these keep that within
    // 48 MiB. A peer's new handshake beyond its bound replaces its own oldest one; beyond the
    // total, the oldest handshake of the peer holding the most gives way.
    std::size_t maxHandshakesPerPeer = 8;
    std::size_t maxHandshakes = 512;
};

} // namespace lumivane::daemon::http
