#include "lumivane/daemon/ApiServer.h"

#include "lumivane/ApiModels.h"
#include "lumivane/Constants.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace lumivane::daemon {

namespace {

constexpr const char* jsonContentType = "application/json";

// The library's limit of five requests per connection stays: with longer-lived connections
// (a hundred requests) the 90th percentile latency under bench/daemon/run-wrk.sh grew from
// about 0.2 ms to well over 1 ms, for no gain in throughput.
//
// An idle connection frees its worker after a second instead of five, so that a client
// queued behind idle keep-alive connections (the control application waits 2 seconds for an
// answer) gets a worker soon.
constexpr time_t keepAliveIdleSeconds = 1;

std::string errorText(int status) {
    switch (status) {
    case 400:
        return "Bad request";
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 413:
        return "Payload too large";
    case 414:
        return "URI too long";
    case 500:
        return "Internal error";
    default:
        return "Request failed";
    }
}

// Replaces the library's default socket setup, which opens the listening socket with
// SO_REUSEPORT: with it a second daemon would bind the same port without an error and the
// kernel would split connections between the two. SO_REUSEADDR only lets a restarted daemon
// bind while connections of its predecessor linger in TIME_WAIT.
//
// TCP_NODELAY is set here as well as through set_tcp_nodelay; accepted connections inherit
// it. Without it each keep-alive answer waits for the client's delayed acknowledgement
// (Nagle's algorithm), some 40 ms per request.
void configureListeningSocket(socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

} // namespace

class ApiServer::Implementation {
public:
    Implementation(RequestObserver requestObserver, std::size_t workerThreads)
        : statusBody_(APIJSON::encode(StatusResponse{true}).value_or("")),
          versionBody_(APIJSON::encode(VersionResponse{std::string(AppConstants::version)}).value_or("")) {
        server_.new_task_queue = [workerThreads] {
            return new httplib::ThreadPool(workerThreads);
        };
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_timeout(keepAliveIdleSeconds);
        server_.set_socket_options(configureListeningSocket);
        server_.Get("/info/status", [this](const httplib::Request&, httplib::Response& response) {
            answer(response, statusBody_);
        });
        server_.Get("/info/version", [this](const httplib::Request&, httplib::Response& response) {
            answer(response, versionBody_);
        });
        server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
            const auto body = APIJSON::encode(ErrorResponse{false, errorText(response.status)});
            if (body) {
                response.set_content(*body, jsonContentType);
            }
        });
        server_.set_logger([observer = std::move(requestObserver)](const httplib::Request& request,
                                                                   const httplib::Response& response) {
            observer(RequestLogEntry{
                .method = request.method,
                .path = request.path,
                .status = response.status,
                .remoteAddress = request.remote_addr,
                .remotePort = request.remote_port,
            });
        });
    }

    std::expected<std::uint16_t, std::error_code> bind(const std::string& address, std::uint16_t port) {
        // The library reports a failed bind as a bare false; the cause is the errno its last
        // system call left behind (nothing after the failing bind(2) or getaddrinfo sets it).
        errno = 0;
        if (port == 0) {
            const int bound = server_.bind_to_any_port(address);
            if (bound > 0 && bound <= 65535) {
                return static_cast<std::uint16_t>(bound);
            }
        } else if (server_.bind_to_port(address, port)) {
            return port;
        }
        const int cause = errno != 0 ? errno : EADDRNOTAVAIL;
        return std::unexpected(std::error_code(cause, std::system_category()));
    }

    bool run() {
        const bool served = server_.listen_after_bind();
        finished_.store(true);
        return served;
    }

    void stop() {
        if (stopRequested_.exchange(true)) {
            return;
        }
        // The library's stop() does nothing until its accept loop has begun, so a stop that
        // comes right after bind() waits for that moment rather than getting lost.
        while (!finished_.load()) {
            if (server_.is_running()) {
                server_.stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    static void answer(httplib::Response& response, const std::string& body) {
        if (body.empty()) {
            response.status = 500;
            return;
        }
        response.set_content(body, jsonContentType);
    }

    const std::string statusBody_;
    const std::string versionBody_;
    httplib::Server server_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
};

ApiServer::ApiServer(RequestObserver requestObserver, std::size_t workerThreads)
    : implementation_(std::make_unique<Implementation>(std::move(requestObserver), workerThreads)) {}

ApiServer::~ApiServer() = default;

std::expected<std::uint16_t, std::error_code> ApiServer::bind(const std::string& address,
                                                              std::uint16_t port) {
    return implementation_->bind(address, port);
}

bool ApiServer::run() {
    return implementation_->run();
}

void ApiServer::stop() {
    implementation_->stop();
}

} // namespace lumivane::daemon
