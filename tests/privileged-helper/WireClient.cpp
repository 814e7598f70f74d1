/*
 * Test client for the helper's Unix socket: it connects with retries until a deadline, sends
 * framed requests and reads one framed reply within a deadline. receive reads the fixed-size
 * header first, lets FrameReader tell the body's length, then reads exactly that many bytes. call
 * pairs send with receive, and waitForClose drains the socket until the peer closes.
 */
#include "WireClient.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace lumivane::testing {

namespace {

using Clock = std::chrono::steady_clock;

bool waitReadable(int fd, Clock::time_point deadline) {
    while (true) {
        // Rounded up, so 0.3 ms left polls for 1 ms instead of giving up early; each retry after
        // EINTR recomputes from the same deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd descriptor{fd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

WireClient::WireClient(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the zeroed last byte keeps the path
    // terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const auto deadline = Clock::now() + timeout;
    while (true) {
        support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            socket_ = std::move(fd);
            return;
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("cannot connect to " + socket.string() + ": " + std::strerror(errno));
        }
        // Retries every 20 ms, so the client copes with a socket that is not listening yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void WireClient::sendBytes(std::string_view bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error thrown below, instead of a SIGPIPE
        // that would end the test process.
        const ssize_t written = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void WireClient::send(const HelperWire::Request& request) const {
    sendBytes(HelperWire::frame(HelperWire::encodeRequest(request).value()));
}

bool WireClient::readExactly(char* into, std::size_t size, Clock::time_point deadline) const {
    std::size_t done = 0;
    while (done < size) {
        if (!waitReadable(socket_.get(), deadline)) {
            return false;
        }
        // recv returning 0 means the peer closed before the requested bytes arrived, which is
        // reported as false.
        const ssize_t got = ::recv(socket_.get(), into + done, size - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<HelperReply> WireClient::receive(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::array<char, HelperWire::headerSize> header{};
    if (!readExactly(header.data(), header.size(), deadline)) {
        return std::nullopt;
    }
    HelperWire::FrameReader reader;
    // Given just the header, the reader reports the body length through wanted(); a failed append
    // is treated as an oversized frame.
    auto parsed = reader.append({header.data(), header.size()});
    if (!parsed) {
        throw std::runtime_error("reply frame too large");
    }
    std::string body(reader.wanted(), '\0');
    if (!body.empty() && !readExactly(body.data(), body.size(), deadline)) {
        return std::nullopt;
    }
    parsed = reader.append(body);
    // After the body, the reader must hold a complete frame; a successful append that yields none
    // means it still wants bytes.
    if (!parsed || !*parsed) {
        throw std::runtime_error("reply frame incomplete");
    }
    auto reply = HelperWire::decodeReply(**parsed);
    if (!reply) {
        throw std::runtime_error("undecodable reply: " + reply.error().description);
    }
    return *reply;
}

HelperReply WireClient::call(const HelperWire::Request& request) const {
    send(request);
    auto reply = receive();
    if (!reply) {
        throw std::runtime_error("no reply from the helper");
    }
    return *reply;
}

bool WireClient::waitForClose(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::array<char, 4096> sink{};
    // Incoming data is thrown away; only the close matters.
    while (waitReadable(socket_.get(), deadline)) {
        const ssize_t got = ::recv(socket_.get(), sink.data(), sink.size(), 0);
        // EINTR and EAGAIN keep the drain going; a zero-length read or any other error counts as
        // closed.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

HelperWire::Request installRequest(const std::filesystem::path& bundle) {
    return {HelperWire::Method::installService, bundle.string(), {}};
}
HelperWire::Request uninstallRequest() {
    return {HelperWire::Method::uninstallService, {}, {}};
}
HelperWire::Request saveRequest(std::string jsonData) {
    return {HelperWire::Method::saveApiAuth, {}, std::move(jsonData)};
}

} // namespace lumivane::testing
