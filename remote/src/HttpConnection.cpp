/*
 * Sends HTTP/1.1 requests to the daemon over plain TCP or TLS and returns the status, body and
 * Retry-After of each answer. HttpConnection keeps a Transport between exchanges so that
 * kept-alive connections are reused. Transport owns the event loop, the stream and the read
 * buffer, and runs each asynchronous step to completion under the stream's deadline. Connecting
 * resolves the endpoint, connects and, for TLS, handshakes, then passes the SHA-256 fingerprint of
 * the peer's certificate to the CertificateCheck, whose result becomes the outcome. exchange drops
 * the transport on any error or on a non-keep-alive answer, and tries once more only when a reused
 * connection turns out to have been closed before any answer byte arrived.
 */
#include "lumivane/remote/HttpConnection.h"

#include "lumivane/Constants.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace lumivane::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Answers of the API are a few hundred bytes; anything far larger is not the daemon.
constexpr std::uint64_t maximumAnswerBodySize = 1 << 20;

// Each byte becomes two uppercase hex digits, joined by colons: {0xAB, 0x01} gives "AB:01".
std::string upperHexWithColons(const unsigned char* bytes, unsigned length) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned index = 0; index < length; ++index) {
        if (index > 0) {
            text += ':';
        }
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0f];
    }
    return text;
}

// The SHA-256 fingerprint of the certificate the peer presented, in the daemon's form.
std::optional<std::string> peerFingerprint(SSL* ssl) {
    // The caller owns the returned certificate reference; it is freed right after digesting,
    // whether or not the digest worked.
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    const bool digested = X509_digest(certificate, EVP_sha256(), digest, &length) == 1;
    X509_free(certificate);
    if (!digested) {
        return std::nullopt;
    }
    return upperHexWithColons(digest, length);
}

} // namespace

// A host containing ':' is taken as an IPv6 literal and bracketed: "fe80::1" on port 8443 gives
// "[fe80::1]:8443", while "host.local" gives "host.local:8443".
std::string DaemonEndpoint::authority() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// One connection's streams and the event loop that drives them. Every operation is
// asynchronous with the stream's deadline and runs the loop until it completes, so that a
// silent daemon ends in a timeout rather than a hang.
class HttpConnection::Transport {
public:
    // Exactly one of plain_ and secure_ is engaged; the TLS context is built even for plain HTTP,
    // but only the TLS stream uses it.
    explicit Transport(bool tls) : tlsContext_(asio::ssl::context::tls_client) {
        // The certificate is self-signed; its fingerprint is what is checked.
        tlsContext_.set_verify_mode(asio::ssl::verify_none);
        // TLS 1.0 and 1.1 are refused.
        tlsContext_.set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        if (tls) {
            secure_.emplace(io_, tlsContext_);
        } else {
            plain_.emplace(io_);
        }
    }

    // For TLS the lowest layer is the TCP stream that connect and the deadline act on.
    beast::tcp_stream& tcpStream() { return secure_ ? beast::get_lowest_layer(*secure_) : *plain_; }

    // Calls `operation` with the stream that carries HTTP: the TLS one, or the plain one.
    template <typename Operation> beast::error_code onStream(Operation operation) {
        // The operation is a generic lambda, instantiated once for each stream type.
        return secure_ ? operation(*secure_) : operation(*plain_);
    }

    // The deadline covers the whole operation, which then completes with beast::error::timeout.
    // The loop must be restarted because the previous run left it stopped. run returns once the
    // handler has set result, so capturing it by reference is sound; if the loop ends without the
    // handler being called, would_block is what comes back.
    template <typename Operation>
    beast::error_code run(std::chrono::milliseconds timeout, Operation operation) {
        beast::error_code result = asio::error::would_block;
        tcpStream().expires_after(timeout);
        operation([&result](beast::error_code error, auto&&...) { result = error; });
        io_.restart();
        io_.run();
        return result;
    }

    std::expected<void, RemoteError> connect(const DaemonEndpoint& endpoint,
                                             std::chrono::milliseconds timeout,
                                             const CertificateCheck& check) {
        const auto unreachable = [&](const std::string& why) {
            return std::unexpected(RemoteError{
                ExitStatus::unreachable, "Cannot reach the daemon at " + endpoint.authority() + ": " + why});
        };
        // The name lookup is synchronous and not covered by the timeout; numeric_service takes the
        // port as a number rather than a service name.
        tcp::resolver resolver(io_);
        beast::error_code error;
        const auto addresses = resolver.resolve(endpoint.host, std::to_string(endpoint.port),
                                                tcp::resolver::numeric_service, error);
        if (error) {
            return unreachable(error.message());
        }
        // Given the resolved range, async_connect tries each address in turn until one connects.
        error = run(timeout, [&](auto handler) { tcpStream().async_connect(addresses, handler); });
        if (error) {
            return unreachable(error == beast::error::timeout ? "no answer in time" : error.message());
        }
        if (!secure_) {
            return {};
        }
        // With verify_none the handshake accepts any certificate, so the fingerprint check that
        // follows is the only check on the peer.
        error = run(timeout,
                    [&](auto handler) { secure_->async_handshake(asio::ssl::stream_base::client, handler); });
        if (error) {
            return unreachable(
                "the TLS handshake failed (" +
                (error == beast::error::timeout ? std::string("no answer in time") : error.message()) +
                "); is this the daemon's TLS port? --plain-http speaks plain HTTP");
        }
        const auto fingerprint = peerFingerprint(secure_->native_handle());
        if (!fingerprint) {
            return unreachable("the daemon presented no certificate");
        }
        // The check's result is the connect result, so a rejected fingerprint fails the exchange
        // before any request is written.
        return check(*fingerprint);
    }

    template <typename Message> beast::error_code write(std::chrono::milliseconds timeout, Message& message) {
        return onStream([&](auto& stream) {
            return run(timeout, [&](auto handler) { http::async_write(stream, message, handler); });
        });
    }

    // The member buffer keeps any bytes read past one response for the next read on a kept-alive
    // connection.
    template <typename Parser> beast::error_code read(std::chrono::milliseconds timeout, Parser& parser) {
        return onStream([&](auto& stream) {
            return run(timeout, [&](auto handler) { http::async_read(stream, buffer_, parser, handler); });
        });
    }

private:
    // Declared before the streams, so the loop outlives them; the TLS context likewise outlives
    // secure_.
    asio::io_context io_;
    asio::ssl::context tlsContext_;
    std::optional<beast::tcp_stream> plain_;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure_;
    beast::flat_buffer buffer_;
};

// Nothing connects here; the first exchange opens the connection.
HttpConnection::HttpConnection(DaemonEndpoint endpoint, std::chrono::milliseconds timeout,
                               CertificateCheck checkCertificate)
    : endpoint_(std::move(endpoint)), timeout_(timeout), checkCertificate_(std::move(checkCertificate)) {}

HttpConnection::~HttpConnection() = default;

std::expected<HttpAnswer, RemoteError>
HttpConnection::exchange(const std::string& method, const std::string& target, const std::string& body,
                         const std::optional<std::string>& authorization) {
    // 11 is the HTTP/1.1 version number.
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, endpoint_.authority());
    request.set(http::field::user_agent, "lvs-remote/" + std::string(AppConstants::version));
    request.set(http::field::accept, "application/json");
    // These methods always get a JSON content type, even with an empty body.
    if (method == "POST" || method == "PUT" || method == "DELETE") {
        request.set(http::field::content_type, "application/json");
    }
    if (authorization) {
        request.set(http::field::authorization, *authorization);
    }
    request.keep_alive(true);
    request.body() = body;
    // Sets Content-Length from the body.
    request.prepare_payload();

    // A kept-alive connection the daemon closed meanwhile fails on its first use: once more on a
    // new one. A new connection's failure is the answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = transport_ == nullptr;
        if (fresh) {
            transport_ = std::make_unique<Transport>(endpoint_.tls);
            // A failed connect leaves no transport behind, so the next exchange starts over.
            if (auto connected = transport_->connect(endpoint_, timeout_, checkCertificate_); !connected) {
                transport_.reset();
                return std::unexpected(connected.error());
            }
        }
        beast::error_code error = transport_->write(timeout_, request);
        // A fresh parser per attempt; a body over the limit ends the read with an error that is
        // reported, not retried.
        http::response_parser<http::string_body> parser;
        parser.body_limit(maximumAnswerBodySize);
        if (!error) {
            error = transport_->read(timeout_, parser);
        }
        if (error) {
            // After any error the stream's state is unknown, so the connection is dropped.
            transport_.reset();
            // Only when the daemon had closed the kept-alive connection before the request
            // reached it, so that nothing is done twice.
            const bool closedBefore = error == http::error::end_of_stream || error == asio::error::eof ||
                                      error == asio::error::connection_reset ||
                                      error == asio::error::broken_pipe;
            // got_some is false when no byte of the answer was read, including when the write
            // itself failed.
            if (!fresh && closedBefore && !parser.got_some()) {
                continue;
            }
            return std::unexpected(
                RemoteError{ExitStatus::unreachable,
                            "No answer from the daemon at " + endpoint_.authority() + ": " +
                                (error == beast::error::timeout ? "timed out" : error.message())});
        }
        auto response = parser.release();
        // When the daemon will close the connection, the next exchange connects afresh.
        if (!response.keep_alive()) {
            transport_.reset();
        }
        HttpAnswer answer{
            .status = response.result_int(), .body = std::move(response.body()), .retryAfter = {}};
        // Retry-After is passed on verbatim, without parsing.
        if (const auto retry = response.find(http::field::retry_after); retry != response.end()) {
            answer.retryAfter = std::string(retry->value());
        }
        return answer;
    }
    return std::unexpected(RemoteError{ExitStatus::unreachable,
                                       "The daemon at " + endpoint_.authority() + " closed the connection"});
}

} // namespace lumivane::remote
