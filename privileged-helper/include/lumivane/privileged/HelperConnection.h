#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/privileged/CallerAuthorizer.h"
#include "lumivane/privileged/PeerCredentials.h"
#include "lumivane/support/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace lumivane::privileged {

// How long a connection may keep the helper waiting.
struct ConnectionLimits {
    // Between requests, for the first byte of the next one.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(2);
    // For the rest of a frame once its first byte has come, and for the client to take a reply.
    std::chrono::milliseconds transferTimeout = std::chrono::seconds(10);
};

// One accepted client: reads its framed requests one at a time, asks the authorizer about
// each (an install from a bundle a user can change is a question of its own), runs it on the
// connection's own helper under the process-wide operation lock, and writes the reply before
// reading the next request. It never holds more than one frame of the client's bytes. Every
// request it decodes leaves a line in the RequestLog.
class HelperConnection {
public:
    HelperConnection(support::UniqueFd socket, PeerCredentials peer, std::unique_ptr<HelperProtocol> helper,
                     const CallerAuthorizer& authorizer, std::mutex& operationLock,
                     ConnectionLimits limits = {});

    // Serves until the client hangs up, breaks the framing, times out, or `stop` is requested
    // (which also wakes a blocked read or write). The socket stays open until destruction,
    // so a stop request can never reach a reused descriptor.
    void serve(std::stop_token stop);

    // Since when the connection has been waiting for the first byte of a request; nothing
    // while a request is being read, authorized, run or answered.
    std::optional<std::chrono::steady_clock::time_point> idleSince() const;

    // Ends the connection if it is still waiting between requests, so a request that has
    // begun is never cut off. Safe from any thread; true when the connection will end.
    bool evictIfIdle();
    // True once evictIfIdle has ended it.
    bool evicted() const { return idleSinceTicks_.load() == evictedMark; }

private:
    HelperReply handle(std::string_view message, const std::stop_token& stop);
    static AuthorizationQuestion questionFor(const HelperWire::Request& request);
    // Runs an authorized request under the operation lock.
    HelperReply run(const HelperWire::Request& request, const std::stop_token& stop);
    bool send(std::string_view bytes);

    support::UniqueFd socket_;
    PeerCredentials peer_;
    std::unique_ptr<HelperProtocol> helper_;
    const CallerAuthorizer& authorizer_;
    std::mutex& operationLock_;
    ConnectionLimits limits_;
    // Steady-clock ticks of idleSince(), or one of the two marks below.
    static constexpr std::int64_t busyMark = -1;
    static constexpr std::int64_t evictedMark = -2;
    std::atomic<std::int64_t> idleSinceTicks_;
};

} // namespace lumivane::privileged
