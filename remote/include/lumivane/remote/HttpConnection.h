#pragma once

#include "lumivane/remote/RemoteError.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumivane::remote {

// Where a daemon is reached: an address or host name and a port, with or without TLS.
struct DaemonEndpoint {
    std::string host; // a name, an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;
    bool tls = true;
    // "host:port", with brackets around an IPv6 address: the Host field and what messages say.
    std::string authority() const;
};

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
    std::optional<std::string> retryAfter; // the Retry-After field, when there is one
};

// HTTP/1.1 to one daemon over one kept-alive connection (Boost.Beast, and Asio's OpenSSL
// stream for TLS), every step bounded by the timeout. The TLS certificate is not checked
// against a certificate authority (the daemon's is self-signed): `checkCertificate` is asked
// with its SHA-256 fingerprint after every handshake and before anything is sent, and a
// refusal ends the connection.
class HttpConnection {
public:
    // The fingerprint as upper-case hex bytes joined by colons; an error stops the exchange.
    using CertificateCheck = std::function<std::expected<void, RemoteError>(const std::string& fingerprint)>;

    HttpConnection(DaemonEndpoint endpoint, std::chrono::milliseconds timeout,
                   CertificateCheck checkCertificate);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection();

    // Sends one request and reads its answer, connecting first when no connection is open, and
    // once more when a kept-alive connection turns out to be closed by the daemon.
    // `authorization` is the Authorization field, when there is one. POST, PUT and DELETE carry
    // Content-Type application/json, as the API asks even of an empty body.
    std::expected<HttpAnswer, RemoteError>
    exchange(const std::string& method, const std::string& target, const std::string& body,
             const std::optional<std::string>& authorization = std::nullopt);

    const DaemonEndpoint& endpoint() const { return endpoint_; }

private:
    class Transport;
    DaemonEndpoint endpoint_;
    std::chrono::milliseconds timeout_;
    CertificateCheck checkCertificate_;
    std::unique_ptr<Transport> transport_;
};

} // namespace lumivane::remote
