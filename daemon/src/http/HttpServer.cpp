/*
 * Sets up and runs the HTTP server on one Asio event loop. HttpServer is a thin front for a shared
 * ServerCore: listen and adopt produce acceptors, addListener wraps each one with an optional TLS
 * context, and run starts accepting on every listener before it blocks in io.run. Each accepted
 * socket must pass the per-peer registry, then becomes a plain or TLS Connection that stays in a
 * map until forget removes it. stop only sets an atomic flag and posts beginStop, so it can come
 * from another thread; beginStop closes the listeners, asks each connection to finish, and closes
 * whatever is left after the write timeout.
 */
#include "lumivane/daemon/http/HttpServer.h"

#include "Connection.h"
#include "ServerCore.h"
#include "TlsContext.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane::daemon::http {

namespace {

// Keeps the number and labels it a system error; used for failures from the socket calls in this
// file.
std::error_code toStd(const boost::system::error_code& error) {
    return {error.value(), std::system_category()};
}

// Asio makes its sockets without close-on-exec: set it at once, so that no program the daemon
// starts (lvs-helper, as the user at the screen) could hold a listening socket or a client's
// connection, even where closing the child's descriptors before its exec fails.
void closeOnExec(int descriptor) {
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

} // namespace

HttpServer::HttpServer(RequestHandler& handler, RequestObserver observer, ServerLimits limits)
    : core_(std::make_shared<ServerCore>(handler, std::move(observer), limits)) {}

HttpServer::~HttpServer() = default;

std::string HttpServer::Endpoint::text() const {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The address is parsed first, so text that is no IP address, such as a host name, gives
// invalid_argument before any socket exists. Each later step runs only if every step before it
// succeeded, and on an early return the local acceptor closes its socket when it is destroyed.
std::expected<HttpServer::Endpoint, std::error_code>
HttpServer::listen(const std::string& address, std::uint16_t port, const TlsIdentity* tls) {
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address(address, error);
    if (error) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor acceptor(core_->io);
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        closeOnExec(acceptor.native_handle());
    }
    // SO_REUSEADDR only lets a restarted daemon bind while connections of its predecessor
    // linger in TIME_WAIT; without SO_REUSEPORT a second daemon cannot share the port.
    if (!error) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        // max_listen_connections leaves the backlog length to the system's largest allowed value.
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(toStd(error));
    }
    return core_->addListener(std::move(acceptor), tls);
}

// Takes ownership of a descriptor that is already listening: every failure path closes it here, so
// the caller must not close it again. Only IPv4 or IPv6 stream sockets are accepted; a Unix-domain
// or datagram socket gives address_family_not_supported.
std::expected<HttpServer::Endpoint, std::error_code> HttpServer::adopt(int listeningSocket,
                                                                       const TlsIdentity* tls) {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (::getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::getsockopt(listeningSocket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
        const std::error_code error(errno, std::system_category());
        ::close(listeningSocket);
        return std::unexpected(error);
    }
    if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) || type != SOCK_STREAM) {
        ::close(listeningSocket);
        return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    }
    closeOnExec(listeningSocket);
    tcp::acceptor acceptor(core_->io);
    boost::system::error_code error;
    // The protocol given to assign must match the socket's real family, which getsockname reported
    // above.
    acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), listeningSocket, error);
    if (error) {
        ::close(listeningSocket);
        return std::unexpected(toStd(error));
    }
    return core_->addListener(std::move(acceptor), tls);
}

// Returns false at once when no listener was added; otherwise it blocks until the event loop runs
// out of work after a stop.
bool HttpServer::run() {
    return core_->run();
}

void HttpServer::stop() {
    core_->requestStop();
}

// ServerCore

ServerCore::ServerCore(RequestHandler& handler_, HttpServer::RequestObserver observer_, ServerLimits limits_)
    : handler(handler_), observer(std::move(observer_)), limits(limits_),
      registry(limits_.maxConnectionsPerPeer, limits_.maxConnections,
               {.perPeer = limits_.maxHandshakesPerPeer, .total = limits_.maxHandshakes}),
      answers(std::make_shared<AnswerGate>(io)), stopDeadline(io) {}

ServerCore::~ServerCore() {
    // Answers that come later from other threads find the gate shut.
    answers->shut();
    connections.clear();
}

// The TLS context is built before the listener is stored, so a bad identity rejects only this
// listener and leaves those added earlier running. The endpoint is read back from the bound
// socket, so asking for port 0 returns the port the system chose.
std::expected<HttpServer::Endpoint, std::error_code> ServerCore::addListener(tcp::acceptor acceptor,
                                                                             const TlsIdentity* tls) {
    auto listener = std::make_unique<Listener>(std::move(acceptor));
    if (tls != nullptr) {
        auto context = makeTlsContext(*tls);
        if (!context) {
            return std::unexpected(context.error());
        }
        listener->tls = std::move(*context);
    }
    boost::system::error_code error;
    const auto local = listener->acceptor.local_endpoint(error);
    if (error) {
        return std::unexpected(toStd(error));
    }
    listeners.push_back(std::move(listener));
    return HttpServer::Endpoint{addressText(local.address()), local.port()};
}

bool ServerCore::run() {
    if (listeners.empty()) {
        return false;
    }
    for (auto& listener : listeners) {
        accept(*listener);
    }
    io.run();
    // Nothing runs posted work once the loop has ended, so answers that arrive later from other
    // threads are dropped instead of queued.
    answers->shut();
    return true;
}

void ServerCore::requestStop() {
    // The exchange makes a repeated or concurrent stop a no-op, and posting the work runs
    // beginStop on the event thread, which owns the listeners and connections.
    if (stopRequested.exchange(true)) {
        return;
    }
    boost::asio::post(io, [this] { beginStop(); });
}

// Each completion arms the next accept on this listener, so each listener has one accept
// outstanding at a time. The chain ends after a stop or when the acceptor was closed
// (operation_aborted); any other error is skipped and accepting goes on.
void ServerCore::accept(Listener& listener) {
    listener.acceptor.async_accept(
        [this, &listener](const boost::system::error_code& error, tcp::socket socket) {
            if (stopping) {
                return;
            }
            if (error == boost::asio::error::operation_aborted) {
                return;
            }
            if (error == boost::asio::error::no_descriptors || error == boost::asio::error::no_buffer_space ||
                error == boost::asio::error::no_memory || error.value() == ENFILE) {
                // Out of file descriptors: the waiting connection stays in the backlog; try again
                // shortly rather than spin.
                listener.pause.expires_after(std::chrono::milliseconds(100));
                listener.pause.async_wait([this, &listener](const boost::system::error_code& waited) {
                    if (!waited && !stopping) {
                        accept(listener);
                    }
                });
                return;
            }
            if (!error) {
                onAccepted(std::move(socket), listener);
            }
            accept(listener);
        });
}

std::string ServerCore::addressText(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// Ids come from a counter that starts at 1 and grows by one for each accepted socket, refused ones
// included. The registry may name up to two existing connections to displace, one still in its
// handshake and one other; both are closed even when the new socket is then refused. Only an
// admitted socket is built into a plain or TLS connection, stored under its id and started.
void ServerCore::onAccepted(tcp::socket socket, Listener& listener) {
    closeOnExec(socket.native_handle());
    boost::system::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) {
        return; // gone already
    }
    socket.set_option(tcp::no_delay(true), error);
    std::string address = addressText(remote.address());
    // The registry counts connections by peer key, so different spellings of one IPv6 host count
    // as the same peer.
    const std::string peer = peerKeyOf(address);
    const ConnectionRegistry::Id id = nextId++;
    const bool secure = listener.tls != nullptr;
    const auto admission = registry.admit(id, peer, ConnectionRegistry::Clock::now(), secure);
    for (const auto& replacedId : {admission.replacedHandshake, admission.replaced}) {
        if (!replacedId) {
            continue;
        }
        if (const auto replaced = connections.find(*replacedId); replaced != connections.end()) {
            replaced->second->close();
        }
    }
    if (!admission.admitted) {
        refuse(std::move(socket), secure);
        return;
    }
    ConnectionIdentity identity{id, std::move(address), remote.port()};
    std::shared_ptr<ConnectionBase> connection;
    if (listener.tls) {
        connection = std::make_shared<Connection<TlsStream>>(
            *this, TlsStream(std::move(socket), *listener.tls), std::move(identity));
    } else {
        connection = std::make_shared<Connection<PlainStream>>(*this, std::move(socket), std::move(identity));
    }
    connections.emplace(id, connection);
    connection->start();
}

void ServerCore::refuse(tcp::socket socket, bool secure) {
    // Every connection the peer holds is busy with a request: tell it so in a word, without
    // waiting for a slow reader. Over TLS there is no word to give before a handshake.
    boost::system::error_code ignored;
    if (!secure) {
        // Built once, on first use: a 503 answer that asks for the connection to be closed.
        static const std::string busy = serializeResponse(errorResponse(503), {.keepAlive = false});
        // Non-blocking, so the single write_some returns at once if the send buffer is full; a
        // partial or failed write is ignored and the socket is closed anyway.
        socket.non_blocking(true, ignored);
        socket.write_some(boost::asio::buffer(busy), ignored);
    }
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// During a stop, the last connection to leave cancels the deadline, so the stop does not wait out
// the write timeout once nothing is left open.
void ServerCore::forget(ConnectionRegistry::Id id) {
    registry.remove(id);
    connections.erase(id);
    if (stopping && connections.empty()) {
        stopDeadline.cancel();
    }
}

// Runs on the event thread. Closing each acceptor aborts its pending accept, and cancelling the
// pause timer ends any retry wait, so no new connection arrives. Connections that close at once
// inside finish leave the map through forget; if none remain, nothing more is scheduled and the
// loop can end.
void ServerCore::beginStop() {
    stopping = true;
    for (auto& listener : listeners) {
        boost::system::error_code ignored;
        listener->acceptor.close(ignored);
        listener->pause.cancel();
    }
    // Copies: closing a connection takes it out of the map.
    std::vector<std::shared_ptr<ConnectionBase>> open;
    open.reserve(connections.size());
    for (const auto& [id, connection] : connections) {
        open.push_back(connection);
    }
    for (const auto& connection : open) {
        connection->finish();
    }
    if (connections.empty()) {
        return;
    }
    // Answers still coming get the write timeout, then the rest is closed.
    stopDeadline.expires_after(limits.writeTimeout);
    // When forget cancels the timer, the wait ends with an error and nothing is closed here;
    // otherwise every connection still open is closed, from a copy for the same reason as above.
    stopDeadline.async_wait([this](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        std::vector<std::shared_ptr<ConnectionBase>> remaining;
        for (const auto& [id, connection] : connections) {
            remaining.push_back(connection);
        }
        for (const auto& connection : remaining) {
            connection->close();
        }
    });
}

} // namespace lumivane::daemon::http
