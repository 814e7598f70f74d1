#include "lumivane/privileged/HelperServer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane::privileged {

namespace {

std::error_code lastError() {
    return {errno, std::system_category()};
}

// Errors of accept that concern only the one client, or pass.
bool isTransientAcceptError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO;
}

// Running out of descriptors or memory, or full of connections inside requests: wait a little
// before trying again instead of spinning.
constexpr int resourceBackoffMilliseconds = 100;

} // namespace

HelperServer::HelperServer(int listeningSocket, HelperFactory makeHelper,
                           std::shared_ptr<const CallerAuthorizer> authorizer, HelperServerOptions options)
    : listeningSocket_(listeningSocket), makeHelper_(std::move(makeHelper)),
      authorizer_(std::move(authorizer)), options_(options),
      connectionEnded_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HelperServer::~HelperServer() {
    // Each thread is asked to stop and joined before its connection is released.
    connections_.clear();
}

std::expected<void, std::error_code> HelperServer::run(int stopDescriptor) {
    if (!connectionEnded_.valid()) {
        return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
    }
    bool backingOff = false;
    bool awaitingEviction = false;
    auto idleSince = std::chrono::steady_clock::now();
    while (true) {
        const bool watchListener = !backingOff && !awaitingEviction;
        int timeout = backingOff ? resourceBackoffMilliseconds : -1;
        if (options_.exitWhenIdleFor && connections_.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                idleSince + *options_.exitWhenIdleFor - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            const int idleTimeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
            timeout = timeout < 0 ? idleTimeout : std::min(timeout, idleTimeout);
        }
        std::array<pollfd, 3> descriptors{{
            {stopDescriptor, POLLIN, 0},
            {connectionEnded_.get(), POLLIN, 0},
            // A negative descriptor is ignored by poll: clients wait in the backlog meanwhile.
            {watchListener ? listeningSocket_ : -1, POLLIN, 0},
        }};
        const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(lastError());
        }
        backingOff = false;
        if (descriptors[0].revents != 0) {
            break;
        }
        if (descriptors[1].revents != 0) {
            std::uint64_t ended = 0;
            [[maybe_unused]] const auto drained = ::read(connectionEnded_.get(), &ended, sizeof ended);
            reapFinishedConnections();
            awaitingEviction = false;
            if (connections_.empty()) {
                idleSince = std::chrono::steady_clock::now();
            }
        }
        if (descriptors[2].revents != 0 && connections_.size() >= options_.maximumConnections) {
            // Full, and a client is waiting: it takes the place of the connection that has
            // waited longest between requests, so clients that connect and say nothing cannot
            // keep the helper from everyone else. When every connection is inside a request,
            // the next look is after a pause; each request ends within its time limits.
            if (evictLongestIdleConnection()) {
                awaitingEviction = true;
            } else {
                backingOff = true;
            }
            continue;
        }
        if (descriptors[2].revents != 0) {
            const int client = ::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                if (!isTransientAcceptError(errno)) {
                    backingOff = true;
                }
                continue;
            }
            startConnection(support::UniqueFd(client));
        }
    }
    connections_.clear();
    return {};
}

void HelperServer::startConnection(support::UniqueFd socket) {
    auto peer = readPeerCredentials(socket.get());
    if (!peer) {
        return;
    }
    try {
        auto connection = std::make_unique<HelperConnection>(std::move(socket), *peer, makeHelper_(),
                                                             *authorizer_, operationLock_, options_.limits);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread(
            [connection = connection.get(), finished, signal = connectionEnded_.get()](std::stop_token stop) {
                connection->serve(stop);
                finished->store(true);
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto written = ::write(signal, &one, sizeof one);
            });
        connections_.push_back({std::move(connection), std::move(finished), std::move(thread)});
    } catch (const std::exception&) {
        // Out of memory or threads: this client is closed, the others go on.
    }
}

bool HelperServer::evictLongestIdleConnection() {
    HelperConnection* longestIdle = nullptr;
    auto earliest = std::chrono::steady_clock::now() - options_.evictIdleAfter;
    for (const ActiveConnection& active : connections_) {
        const auto since = active.connection->idleSince();
        if (since && *since <= earliest) {
            earliest = *since;
            longestIdle = active.connection.get();
        }
    }
    return longestIdle != nullptr && longestIdle->evictIfIdle();
}

void HelperServer::reapFinishedConnections() {
    std::erase_if(connections_, [](const ActiveConnection& active) { return active.finished->load(); });
}

} // namespace lumivane::privileged
