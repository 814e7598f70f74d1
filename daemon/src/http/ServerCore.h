#pragma once

// The server's state shared by its listeners and connections, all of it used on the event
// thread only, but for AnswerGate.

#include "lumivane/daemon/http/ConnectionRegistry.h"
#include "lumivane/daemon/http/ErrorResponses.h"
#include "lumivane/daemon/http/HttpServer.h"
#include "lumivane/daemon/http/ResponseSerializer.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace lumivane::daemon::http {

using tcp = boost::asio::ip::tcp;
using PlainStream = tcp::socket;
using TlsStream = boost::asio::ssl::stream<tcp::socket>;

// Hands answers given on other threads to the event thread, until the server is gone.
class AnswerGate {
public:
    explicit AnswerGate(boost::asio::io_context& io) : io_(&io) {}

    template <typename Work> void post(Work&& work) {
        const std::lock_guard guard(lock);
        if (io_ != nullptr) {
            boost::asio::post(*io_, std::forward<Work>(work));
        }
    }
    void shut() {
        const std::lock_guard guard(lock);
        io_ = nullptr;
    }

private:
    std::mutex lock;
    boost::asio::io_context* io_; // guarded by lock; null once shut
};

// What the server needs of a connection of either kind.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    virtual ~ConnectionBase() = default;
    virtual void start() = 0;
    // Closes at once, whatever is in progress.
    virtual void close() = 0;
    // For the server's stop: a connection with a request in progress closes after its
    // answer; any other closes now.
    virtual void finish() = 0;
};

struct ConnectionIdentity {
    ConnectionRegistry::Id id = 0;
    std::string peerAddress;
    std::uint16_t peerPort = 0;
};

class ServerCore {
public:
    struct Listener {
        explicit Listener(tcp::acceptor acceptor_)
            : acceptor(std::move(acceptor_)), pause(acceptor.get_executor()) {}
        tcp::acceptor acceptor;
        boost::asio::steady_timer pause;
        std::unique_ptr<boost::asio::ssl::context> tls; // null for plain HTTP
    };

    ServerCore(RequestHandler& handler, HttpServer::RequestObserver observer, ServerLimits limits);
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;
    ~ServerCore();

    std::expected<HttpServer::Endpoint, std::error_code> addListener(tcp::acceptor acceptor,
                                                                     const TlsIdentity* tls);
    bool run();
    void requestStop();
    // A connection that closed leaves the books.
    void forget(ConnectionRegistry::Id id);

    static std::string addressText(const boost::asio::ip::address& address);

    // Destroyed last, so the handlers it still holds go before anything they refer to.
    boost::asio::io_context io{1};
    RequestHandler& handler;
    HttpServer::RequestObserver observer;
    const ServerLimits limits;
    ConnectionRegistry registry;
    std::shared_ptr<AnswerGate> answers;
    bool stopping = false;

private:
    void accept(Listener& listener);
    void onAccepted(tcp::socket socket, Listener& listener);
    static void refuse(tcp::socket socket, bool secure);
    void beginStop();

    std::vector<std::unique_ptr<Listener>> listeners;
    std::unordered_map<ConnectionRegistry::Id, std::shared_ptr<ConnectionBase>> connections;
    ConnectionRegistry::Id nextId = 1;
    std::atomic<bool> stopRequested{false};
    boost::asio::steady_timer stopDeadline;
};

} // namespace lumivane::daemon::http
