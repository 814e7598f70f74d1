/*
 * Speaks HTTP to the server under test with raw sockets, optionally over TLS, so tests control
 * every byte they send. RawConnection connects from a chosen source address and collects incoming
 * bytes in received_: receiveSome appends to it, and takeAnswer cuts complete answers off its
 * front. readAnswers and waitForClose each fix one deadline when they start, and receiveSome
 * checks every wait against it. ListeningSocket holds a loopback port the system picks, and
 * exchangeOnce sends one request on a new connection and gives back its first answer.
 */
#include "RawClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lumivane::testing {

namespace {

// Takes the first complete answer off the front of `bytes`.
std::optional<RawAnswer> takeAnswer(std::string& bytes) {
    // Nothing is taken until the blank line that ends the head has arrived.
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    RawAnswer answer;
    answer.head = bytes.substr(0, end);
    // Built once and shared by every call.
    static const std::regex statusLine(R"(^HTTP/1\.[01] ([0-9]{3}) )");
    // Field names match in any case; without a Content-Length the body counts as empty, as for
    // interim 1xx answers.
    static const std::regex length(R"(\r\ncontent-length: *([0-9]+))", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(answer.head, match, statusLine)) {
        return std::nullopt;
    }
    answer.status = std::stoi(match[1].str());
    std::size_t bodyLength = 0;
    if (std::regex_search(answer.head, match, length)) {
        bodyLength = std::stoul(match[1].str());
    }
    // A 36-byte head with Content-Length 2 needs 36 + 4 + 2 = 42 buffered bytes; with fewer, bytes
    // stays as it is for a later call.
    if (bytes.size() < end + 4 + bodyLength) {
        return std::nullopt;
    }
    answer.body = bytes.substr(end + 4, bodyLength);
    // Only this answer is removed, so pipelined answers after it stay for the next call.
    bytes.erase(0, end + 4 + bodyLength);
    return answer;
}

} // namespace

RawConnection::RawConnection(std::uint16_t port, const std::string& sourceAddress, Transport transport)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The source port stays 0, so the system picks the local port, while the address is the test's
    // choice and becomes the peer address the server sees.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    // TCP_NODELAY sends small writes at once instead of holding them back to merge with later
    // ones.
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    // Binding must come before connect for the source address to apply; connected_ is false if
    // either step fails.
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    if (connected_ && transport == Transport::tls) {
        // No verification is set on the context, and OpenSSL's default client mode verifies
        // nothing, so the handshake accepts whatever certificate the server presents.
        context_ = SSL_CTX_new(TLS_client_method());
        tls_ = context_ != nullptr ? SSL_new(context_) : nullptr;
        connected_ = tls_ != nullptr && SSL_set_fd(tls_, fd_) == 1 && SSL_connect(tls_) == 1;
    }
}

// The moved-from object keeps -1 and null pointers, so its destructor closes and frees nothing.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), context_(std::exchange(other.context_, nullptr)),
      tls_(std::exchange(other.tls_, nullptr)), connected_(other.connected_),
      received_(std::move(other.received_)) {}

RawConnection::~RawConnection() {
    // The TLS session is freed before its context; both calls do nothing on null, as for plain
    // connections.
    SSL_free(tls_);
    SSL_CTX_free(context_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawConnection::send(std::string_view bytes) {
    // A write may take only part of the bytes, so the rest is sent again until all are gone.
    while (!bytes.empty()) {
        const ssize_t sent = tls_ != nullptr ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                                             : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // An interrupted write is retried.
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

RawConnection::Received RawConnection::receiveSome(std::chrono::steady_clock::time_point deadline) {
    // One look even when the deadline has passed, so a zero timeout still sees what is there.
    const auto left = std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count());
    pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
    // TLS may hold decrypted bytes already taken off the socket.
    const bool pending = tls_ != nullptr && SSL_pending(tls_) > 0;
    if (!pending && ::poll(&readable, 1, static_cast<int>(left)) <= 0) {
        // Nothing readable: timedOut only once the deadline has passed, otherwise nothingYet so
        // the caller waits again.
        return std::chrono::steady_clock::now() >= deadline ? Received::timedOut : Received::nothingYet;
    }
    char buffer[16384];
    const ssize_t count =
        tls_ != nullptr ? SSL_read(tls_, buffer, sizeof(buffer)) : ::recv(fd_, buffer, sizeof(buffer), 0);
    // Zero is an orderly close and a negative count an error or reset; both end the connection for
    // the caller.
    if (count <= 0) {
        return Received::closed;
    }
    received_.append(buffer, static_cast<std::size_t>(count));
    return Received::bytes;
}

std::vector<RawAnswer> RawConnection::readAnswers(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<RawAnswer> answers;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Answers already buffered are taken first, so answers that arrived with an earlier read
        // are returned without waiting.
        while (answers.size() < count) {
            auto answer = takeAnswer(received_);
            if (!answer) {
                break;
            }
            answers.push_back(std::move(*answer));
        }
        // Extra complete answers stay in received_ for the next call.
        if (answers.size() >= count) {
            return answers;
        }
        const Received received = receiveSome(deadline);
        // On timeout or close, only the answers completed so far are returned.
        if (received == Received::timedOut || received == Received::closed) {
            return answers;
        }
    }
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (receiveSome(deadline)) {
        case Received::closed:
            return true;
        case Received::timedOut:
            return false;
        // Bytes that arrive are kept in received_ but not parsed; the wait goes on until close or
        // deadline.
        case Received::bytes:
        case Received::nothingYet:
            break;
        }
    }
}

ListeningSocket::ListeningSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays 0, so bind takes one the system picks, and getsockname reads it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // Up to 16 pending connections queue before anyone accepts.
    if (::bind(fd_, generic, length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, generic, &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() {
    ::close(fd_);
}

std::optional<RawAnswer> exchangeOnce(std::uint16_t port, const std::string& request,
                                      std::chrono::milliseconds timeout) {
    // The connection is closed when it goes out of scope on return.
    RawConnection connection(port);
    if (!connection.send(request)) {
        return std::nullopt;
    }
    auto answers = connection.readAnswers(1, timeout);
    if (answers.empty()) {
        return std::nullopt;
    }
    return std::move(answers.front());
}

} // namespace lumivane::testing
