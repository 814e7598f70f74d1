#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace lumivane::testing {

// One answer as read off the wire.
struct RawAnswer {
    int status = 0;
    std::string head; // status line and fields
    std::string body;
};

// A TCP connection to 127.0.0.1 from a source address of the test's choosing (any of
// 127.0.0.0/8), for clients that misbehave on purpose: silent, slow, pipelining, oversized.
// Plain, or over TLS (the daemon's certificate taken unchecked) for the control API.
class RawConnection {
public:
    enum class Transport { plain, tls };

    RawConnection(std::uint16_t port, const std::string& sourceAddress = "127.0.0.1",
                  Transport transport = Transport::plain);
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection(RawConnection&& other) noexcept;
    ~RawConnection();

    bool connected() const { return connected_; }
    // False once the peer has closed or reset the connection.
    bool send(std::string_view bytes);
    // Reads until `count` answers are complete, the peer closes, or `timeout` passes; gives
    // the complete ones (interim 1xx answers included).
    std::vector<RawAnswer> readAnswers(std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the peer ends the connection (discarding what it sends); false when it is
    // still open after `timeout`.
    bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    enum class Received { bytes, nothingYet, closed, timedOut };
    // Waits for bytes until `deadline` and appends them to received_.
    Received receiveSome(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* tls_ = nullptr;
    bool connected_ = false;
    std::string received_;
};

// A listening socket on 127.0.0.1 at a port the system picks, not opened for sharing, as a
// socket unit or another program holds it.
class ListeningSocket {
public:
    ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket();
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// One request on a new connection from 127.0.0.1: the answer, or nothing when none came
// within `timeout`.
std::optional<RawAnswer> exchangeOnce(std::uint16_t port, const std::string& request,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace lumivane::testing
