#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/privileged/CallerAuthorizer.h"
#include "lumivane/privileged/HelperConnection.h"
#include "lumivane/privileged/SubordinateUids.h"
#include "lumivane/support/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace lumivane::privileged {

struct HelperServerOptions {
    // Connections served at once.
    std::size_t maximumConnections = 16;
    // Of those, how many one user's connections may hold, whether they are inside a request,
    // in the middle of a frame or silent: one local user cannot take every place. A user is
    // a login user: the uids of their subordinate ranges count as theirs.
    std::size_t placesPerUser = 4;
    // Connections taken from the socket that wait for a place. Beyond placesPerUser a user's
    // new connections wait; beyond waitingPerUser they are closed at once, and when
    // waitingInAll are waiting, the user holding most (places and waiting together) loses
    // their longest waiting one, never a user holding fewer than the newcomer's user.
    std::size_t waitingPerUser = 128;
    std::size_t waitingInAll = 512;
    // Where the subordinate uid ranges of login users are listed; read again when it changes.
    std::filesystem::path subordinateUidsFile = "/etc/subuid";
    // How long a connection must have waited between requests before it may make room for a
    // request that has arrived: a client that has just connected gets the time to send its own.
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
//
// Clients are taken from the socket as they come, so that the helper knows who they are
// before one user's connections fill the listen backlog. A client waits for a place while
// its user holds their share of the places or all places are taken; when a place frees, the
// waiting client of the user holding fewest places goes first, one whose request has arrived
// before a silent one, then the one waiting longest. A request that has arrived and finds no
// place makes the connection idle longest (at least evictIdleAfter) between requests end: of
// its own user when that user holds their share, of anyone when all places are taken.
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
    using Clock = std::chrono::steady_clock;

    struct ActiveConnection {
        uid_t user; // the login user the connected uid counts as
        std::unique_ptr<HelperConnection> connection;
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread; // declared last: joined before the connection is destroyed
    };

    struct WaitingConnection {
        support::UniqueFd socket;
        PeerCredentials peer;
        Clock::time_point since;
        bool requestArrived = false; // bytes, or the client's hang-up, wait in its socket
    };

    // Takes the clients waiting in the listen backlog; false when accepting must pause.
    bool acceptWaitingClients();
    void admit(support::UniqueFd socket);
    // The subordinate ranges as the file now lists them.
    void refreshSubordinateUids();
    // Marks the waiting connections whose requests have arrived, drops those that hung up or
    // waited longer than the idle time.
    void updateWaiting(const std::map<int, short>& readiness);
    // Gives free places to waiting connections and makes room for arrived requests. Returns
    // when to look again when a request waits with nothing to make room yet.
    std::optional<Clock::time_point> schedule();
    std::size_t placesHeldBy(uid_t user) const;
    // Starts serving a client; a client the helper cannot take on is dropped.
    void startConnection(WaitingConnection waiting, uid_t user);
    void reapFinishedConnections();
    // Asks the connection idle the longest (at least evictIdleAfter), of `user` alone when
    // given, to end; false when there is none.
    bool evictLongestIdleConnection(std::optional<uid_t> user);

    int listeningSocket_;
    HelperFactory makeHelper_;
    std::shared_ptr<const CallerAuthorizer> authorizer_;
    HelperServerOptions options_;
    std::mutex operationLock_;
    support::UniqueFd connectionEnded_; // eventfd a connection thread signals when it is done
    std::list<ActiveConnection> connections_;
    // By login user.
    std::map<uid_t, std::deque<WaitingConnection>> waiting_;
    SubordinateUids subordinateUids_;
    std::optional<std::filesystem::file_time_type> subordinateUidsChanged_;
    std::size_t waitingCount_ = 0;
    // Connections asked to make room that have not ended yet: each frees one place soon.
    std::size_t evictionsUnderway_ = 0;
};

} // namespace lumivane::privileged
