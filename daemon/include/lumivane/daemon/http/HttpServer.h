#pragma once

#include "lumivane/daemon/RequestLogLine.h"
#include "lumivane/daemon/http/HttpExchange.h"
#include "lumivane/daemon/http/ServerLimits.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace lumivane::daemon::http {

class ServerCore;
class TlsIdentity;

// The daemon's HTTP/1.1 server: one event thread serves every connection of its listening
// sockets, plain and TLS alike, so an idle connection costs a few kilobytes and no thread.
// Each complete request goes to the handler; the answer, which may come from any thread, is
// written in the order the connection sent its requests, and the connection's next request
// is read only after it. The server's own answers (400, 408, 413, 431, 503) are ErrorResponse
// bodies. ServerLimits bounds every connection and every peer.
class HttpServer {
public:
    // Where a listening socket listens: a numeric address and a port.
    struct Endpoint {
        std::string address;
        std::uint16_t port = 0;
        // "127.0.0.1:5154", "[::1]:5154".
        std::string text() const;
    };

    // Called on the event thread once per answered request, after the answer was written (or
    // the peer went away while it was).
    using RequestObserver = std::function<void(const RequestLogEntry&)>;

    HttpServer(RequestHandler& handler, RequestObserver observer, ServerLimits limits = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // Binds and listens on a numeric address; port 0 lets the system pick one. With `tls`,
    // the socket serves TLS with that identity. Gives the bound endpoint, or why it could not
    // be used (EADDRINUSE when another socket holds the port: the port is not opened for
    // sharing).
    std::expected<Endpoint, std::error_code> listen(const std::string& address, std::uint16_t port,
                                                    const TlsIdentity* tls = nullptr);
    // Serves on a listening socket handed over by the service manager, which the server then
    // owns (and closes, also on failure).
    std::expected<Endpoint, std::error_code> adopt(int listeningSocket, const TlsIdentity* tls = nullptr);

    // Serves until stop(); returns once every connection is closed. The answers in progress
    // are written first (for at most the write timeout). False when there was nothing to serve.
    bool run();

    // From any thread, also before run(); a second call does nothing. Returns at once.
    void stop();

private:
    std::shared_ptr<ServerCore> core_;
};

} // namespace lumivane::daemon::http
