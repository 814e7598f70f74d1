#include "lumivane/privileged/HelperServer.h"

#include "lumivane/support/Descriptors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace lumivane::privileged {

namespace {

std::error_code lastError() {
    return {errno, std::system_category()};
}

// Errors of accept that concern only the one client, or pass.
bool isTransientAcceptError(int error) {
    return error == EINTR || error == ECONNABORTED || error == EPROTO;
}

// Out of descriptors or memory, or a request waiting for a place that nothing can make room
// for yet: look again after a pause instead of spinning.
constexpr auto retryPause = std::chrono::milliseconds(100);
// Clients taken from the backlog in one go, so that the rest of the loop is not held up.
constexpr int acceptsAtOnce = 64;

int millisecondsUntil(std::chrono::steady_clock::time_point moment) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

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
    std::optional<Clock::time_point> acceptAgainAt;
    std::optional<Clock::time_point> scheduleAgainAt;
    // Socket-activated, the helper ends after a time with nobody connected or waiting; the
    // socket unit starts it again on the next connection.
    auto idleSince = Clock::now();
    while (true) {
        const bool idle = connections_.empty() && waiting_.empty();
        if (options_.exitWhenIdleFor && idle && Clock::now() >= idleSince + *options_.exitWhenIdleFor) {
            break;
        }
        const bool watchListener = !acceptAgainAt || Clock::now() >= *acceptAgainAt;
        if (watchListener) {
            acceptAgainAt.reset();
        }
        std::vector<pollfd> descriptors{
            {stopDescriptor, POLLIN, 0},
            {connectionEnded_.get(), POLLIN, 0},
            // A negative descriptor is ignored by poll: clients wait in the backlog meanwhile.
            {watchListener ? listeningSocket_ : -1, POLLIN, 0},
        };
        // Waiting connections are watched until their request arrives, and for their time limit.
        std::optional<Clock::time_point> wakeAt = acceptAgainAt;
        auto wakeNoLaterThan = [&](Clock::time_point moment) {
            wakeAt = wakeAt ? std::min(*wakeAt, moment) : moment;
        };
        if (scheduleAgainAt) {
            wakeNoLaterThan(*scheduleAgainAt);
        }
        if (options_.exitWhenIdleFor && idle) {
            wakeNoLaterThan(idleSince + *options_.exitWhenIdleFor);
        }
        for (const auto& [uid, queue] : waiting_) {
            for (const auto& waiting : queue) {
                if (!waiting.requestArrived) {
                    descriptors.push_back({waiting.socket.get(), POLLIN, 0});
                    wakeNoLaterThan(waiting.since + options_.limits.idleTimeout);
                }
            }
        }
        const int ready =
            ::poll(descriptors.data(), descriptors.size(), wakeAt ? millisecondsUntil(*wakeAt) : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(lastError());
        }
        if (descriptors[0].revents != 0) {
            break;
        }
        if (descriptors[1].revents != 0) {
            std::uint64_t ended = 0;
            [[maybe_unused]] const auto drained = ::read(connectionEnded_.get(), &ended, sizeof ended);
            reapFinishedConnections();
            if (connections_.empty() && waiting_.empty()) {
                idleSince = Clock::now();
            }
        }
        if (descriptors[2].revents != 0 && !acceptWaitingClients()) {
            acceptAgainAt = Clock::now() + retryPause;
        }
        std::map<int, short> readiness;
        for (std::size_t index = 3; index < descriptors.size(); ++index) {
            if (descriptors[index].revents != 0) {
                readiness[descriptors[index].fd] = descriptors[index].revents;
            }
        }
        updateWaiting(readiness);
        scheduleAgainAt = schedule();
    }
    waiting_.clear();
    connections_.clear();
    return {};
}

void HelperServer::refreshSubordinateUids() {
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(options_.subordinateUidsFile, error);
    const auto seen = error ? std::nullopt : std::optional(changed);
    if (seen != subordinateUidsChanged_ || !seen) {
        subordinateUids_ = SubordinateUids::load(options_.subordinateUidsFile);
        subordinateUidsChanged_ = seen;
    }
}

bool HelperServer::acceptWaitingClients() {
    refreshSubordinateUids();
    for (int accepted = 0; accepted < acceptsAtOnce; ++accepted) {
        auto client = support::acceptConnection(listeningSocket_, support::Blocking::nonBlocking);
        if (client) {
            admit(std::move(*client));
            continue;
        }
        const int error = client.error().value();
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return true;
        }
        if (!isTransientAcceptError(error)) {
            return false;
        }
    }
    return true;
}

void HelperServer::admit(support::UniqueFd socket) {
    auto peer = readPeerCredentials(socket.get());
    if (!peer) {
        return;
    }
    const uid_t user = subordinateUids_.ownerOf(peer->uid);
    auto& queue = waiting_[user];
    if (queue.size() >= options_.waitingPerUser) {
        return; // this user has plenty waiting already; the new one is closed
    }
    queue.push_back({std::move(socket), std::move(*peer), Clock::now()});
    ++waitingCount_;
    if (waitingCount_ <= options_.waitingInAll) {
        return;
    }
    // The user holding most gives way, the newcomer's own user when none holds more: a user
    // who holds fewer never loses a connection to one who holds more.
    uid_t victim = user;
    std::size_t mostHeld = placesHeldBy(user) + queue.size();
    for (const auto& [other, otherQueue] : waiting_) {
        const std::size_t held = placesHeldBy(other) + otherQueue.size();
        if (!otherQueue.empty() && held > mostHeld) {
            victim = other;
            mostHeld = held;
        }
    }
    auto& victimQueue = waiting_[victim];
    victimQueue.pop_front();
    --waitingCount_;
    if (victimQueue.empty()) {
        waiting_.erase(victim);
    }
}

void HelperServer::updateWaiting(const std::map<int, short>& readiness) {
    const auto now = Clock::now();
    for (auto queue = waiting_.begin(); queue != waiting_.end();) {
        std::erase_if(queue->second, [&](WaitingConnection& waiting) {
            if (const auto found = readiness.find(waiting.socket.get()); found != readiness.end()) {
                char first = 0;
                const ssize_t peeked = ::recv(waiting.socket.get(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
                if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR)) {
                    --waitingCount_;
                    return true; // hung up before it had a place
                }
                waiting.requestArrived = peeked > 0;
            }
            // A silent client is dropped after the idle time, as it would be with a place; one
            // whose request has arrived waits for its place (each user's waiting are bounded).
            if (!waiting.requestArrived && now - waiting.since >= options_.limits.idleTimeout) {
                --waitingCount_;
                return true;
            }
            return false;
        });
        queue = queue->second.empty() ? waiting_.erase(queue) : std::next(queue);
    }
}

std::size_t HelperServer::placesHeldBy(uid_t user) const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [user](const ActiveConnection& active) { return active.user == user; }));
}

std::optional<HelperServer::Clock::time_point> HelperServer::schedule() {
    // Free places first, to the user holding fewest, a request that has arrived before a
    // silent connection, and the longest waiting first.
    while (connections_.size() < options_.maximumConnections) {
        std::deque<WaitingConnection>* bestQueue = nullptr;
        std::deque<WaitingConnection>::iterator best;
        uid_t bestUser = 0;
        std::tuple<std::size_t, bool, Clock::time_point> bestRank{};
        for (auto& [user, queue] : waiting_) {
            const std::size_t held = placesHeldBy(user);
            if (held >= options_.placesPerUser) {
                continue;
            }
            for (auto waiting = queue.begin(); waiting != queue.end(); ++waiting) {
                const std::tuple rank{held, !waiting->requestArrived, waiting->since};
                if (bestQueue == nullptr || rank < bestRank) {
                    bestQueue = &queue;
                    bestUser = user;
                    best = waiting;
                    bestRank = rank;
                }
            }
        }
        if (bestQueue == nullptr) {
            break;
        }
        WaitingConnection chosen = std::move(*best);
        bestQueue->erase(best);
        --waitingCount_;
        startConnection(std::move(chosen), bestUser);
    }
    std::erase_if(waiting_, [](const auto& entry) { return entry.second.empty(); });

    // Then room for the requests that have arrived and found no place: each makes one idle
    // connection end, unless enough are ending already.
    std::size_t arrived = 0;
    bool nothingToEvict = false;
    for (const auto& [user, queue] : waiting_) {
        for (const auto& waiting : queue) {
            if (!waiting.requestArrived) {
                continue;
            }
            if (++arrived <= evictionsUnderway_) {
                continue;
            }
            const bool atShare = placesHeldBy(user) >= options_.placesPerUser;
            if (evictLongestIdleConnection(atShare ? std::optional(user) : std::nullopt)) {
                ++evictionsUnderway_;
            } else {
                nothingToEvict = true;
            }
        }
    }
    if (nothingToEvict) {
        return Clock::now() + retryPause;
    }
    return std::nullopt;
}

void HelperServer::startConnection(WaitingConnection waiting, uid_t user) {
    try {
        auto connection =
            std::make_unique<HelperConnection>(std::move(waiting.socket), std::move(waiting.peer),
                                               makeHelper_(), *authorizer_, operationLock_, options_.limits);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread(
            [connection = connection.get(), finished, signal = connectionEnded_.get()](std::stop_token stop) {
                connection->serve(stop);
                finished->store(true);
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto written = ::write(signal, &one, sizeof one);
            });
        connections_.push_back({user, std::move(connection), std::move(finished), std::move(thread)});
    } catch (const std::exception&) {
        // Out of memory or threads: this client is closed, the others go on.
    }
}

bool HelperServer::evictLongestIdleConnection(std::optional<uid_t> user) {
    HelperConnection* longestIdle = nullptr;
    auto earliest = Clock::now() - options_.evictIdleAfter;
    for (const ActiveConnection& active : connections_) {
        if (user && active.user != *user) {
            continue;
        }
        const auto since = active.connection->idleSince();
        if (since && *since <= earliest) {
            earliest = *since;
            longestIdle = active.connection.get();
        }
    }
    return longestIdle != nullptr && longestIdle->evictIfIdle();
}

void HelperServer::reapFinishedConnections() {
    std::erase_if(connections_, [this](const ActiveConnection& active) {
        if (!active.finished->load()) {
            return false;
        }
        if (active.connection->evicted() && evictionsUnderway_ > 0) {
            --evictionsUnderway_;
        }
        return true;
    });
}

} // namespace lumivane::privileged
