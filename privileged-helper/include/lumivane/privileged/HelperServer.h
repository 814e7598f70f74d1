#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/privileged/CallerAuthorizer.h"
#include "lumivane/privileged/HelperConnection.h"
#include "lumivane/support/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace lumivane::privileged {

struct HelperServerOptions {
    // Connections served at once. A further client takes the place of the connection idle the
    // longest between requests, or waits in the listen backlog while all are inside one.
    std::size_t maximumConnections = 16;
    // How long a connection must have waited between requests before it may make room: a
    // client that has just connected gets the time to send its request.
    std::chrono::milliseconds evictIdleAfter = std::chrono::seconds(10);
    // When set, the server ends once it has had no connection for this long. For a helper
    // its socket unit started: the socket stays with systemd, which starts the helper (its
    // current executable) again for the next client.
    std::optional<std::chrono::milliseconds> exitWhenIdleFor;
    ConnectionLimits limits;
};

// Accepts clients on a listening Unix socket and serves each on a thread of its own with a
// fresh helper object, so a client waiting for its authorization prompt, stalling in the
// middle of a frame or not reading its replies holds up nobody else. Operations themselves
// run one at a time across all connections.
class HelperServer {
public:
    using HelperFactory = std::function<std::unique_ptr<HelperProtocol>()>;

    // `listeningSocket` stays the caller's.
    HelperServer(int listeningSocket, HelperFactory makeHelper,
                 std::shared_ptr<const CallerAuthorizer> authorizer, HelperServerOptions options = {});
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;
    ~HelperServer();

    // Serves until `stopDescriptor` becomes readable (a signalfd, an eventfd, a pipe), or
    // until it has been idle for exitWhenIdleFor, then ends every connection and waits for
    // their threads. An operation already running is
    // finished first. Fails only when the server's own descriptors fail.
    std::expected<void, std::error_code> run(int stopDescriptor);

private:
    struct ActiveConnection {
        std::unique_ptr<HelperConnection> connection;
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread; // declared last: joined before the connection is destroyed
    };

    // Starts serving an accepted client; a client the helper cannot take on is dropped.
    void startConnection(support::UniqueFd socket);
    void reapFinishedConnections();
    // Asks the connection idle the longest, and at least evictIdleAfter, to end; false when
    // there is none.
    bool evictLongestIdleConnection();

    int listeningSocket_;
    HelperFactory makeHelper_;
    std::shared_ptr<const CallerAuthorizer> authorizer_;
    HelperServerOptions options_;
    std::mutex operationLock_;
    support::UniqueFd connectionEnded_; // eventfd a connection thread signals when it is done
    std::list<ActiveConnection> connections_;
};

} // namespace lumivane::privileged
