#include "lumivane/privileged/HelperConnection.h"

#include "lumivane/privileged/BundleOwner.h"
#include "lumivane/privileged/RequestLog.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace lumivane::privileged {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on the socket until the deadline; false on timeout or failure.
bool waitFor(int socket, short events, Clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd descriptor{socket, events, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

HelperReply invalidRequest(std::string message) {
    return HelperError::helper(HelperErrorCode::invalidRequest, std::move(message));
}

std::int64_t catchAllCode(HelperWire::Method method) {
    switch (method) {
    case HelperWire::Method::installService:
        return HelperErrorCode::installFailed;
    case HelperWire::Method::uninstallService:
        return HelperErrorCode::uninstallFailed;
    case HelperWire::Method::saveApiAuth:
        return HelperErrorCode::saveApiAuthFailed;
    }
    return HelperErrorCode::invalidRequest;
}

} // namespace

HelperConnection::HelperConnection(support::UniqueFd socket, PeerCredentials peer,
                                   std::unique_ptr<HelperProtocol> helper, const CallerAuthorizer& authorizer,
                                   std::mutex& operationLock, ConnectionLimits limits)
    : socket_(std::move(socket)), peer_(peer), helper_(std::move(helper)), authorizer_(authorizer),
      operationLock_(operationLock), limits_(limits),
      idleSinceTicks_(Clock::now().time_since_epoch().count()) {}

std::optional<Clock::time_point> HelperConnection::idleSince() const {
    const std::int64_t ticks = idleSinceTicks_.load();
    if (ticks < 0) {
        return std::nullopt;
    }
    return Clock::time_point(Clock::duration(ticks));
}

bool HelperConnection::evictIfIdle() {
    // A request that has arrived but not yet been read by a busy thread is not idleness.
    pollfd waiting{socket_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0) {
        return false;
    }
    std::int64_t ticks = idleSinceTicks_.load();
    while (ticks >= 0) {
        if (idleSinceTicks_.compare_exchange_weak(ticks, evictedMark)) {
            // Wakes the thread's poll; it sees the mark and ends.
            ::shutdown(socket_.get(), SHUT_RDWR);
            return true;
        }
    }
    return ticks == evictedMark;
}

void HelperConnection::serve(std::stop_token stop) {
    // Shutting the socket down wakes a poll or a read blocked in this thread.
    std::stop_callback wake(stop, [this] { ::shutdown(socket_.get(), SHUT_RDWR); });

    HelperWire::FrameReader reader;
    std::array<char, 16 * 1024> buffer{};
    auto deadline = Clock::now() + limits_.idleTimeout;
    while (!stop.stop_requested()) {
        if (!waitFor(socket_.get(), POLLIN, deadline)) {
            return; // idle too long, or stalled in the middle of a frame
        }
        if (!reader.midFrame()) {
            // A request begins: from here on the server may no longer evict this connection.
            std::int64_t ticks = idleSinceTicks_.load();
            if (ticks == evictedMark || !idleSinceTicks_.compare_exchange_strong(ticks, busyMark)) {
                return;
            }
        }
        // Never more than the frame still needs: a following frame stays in the socket until
        // this one has been answered.
        const ssize_t got = ::read(socket_.get(), buffer.data(), std::min(reader.wanted(), buffer.size()));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return; // hung up, possibly in the middle of a frame
        }
        const bool frameStarts = !reader.midFrame();
        const auto appended = reader.append({buffer.data(), static_cast<std::size_t>(got)});
        if (!appended) {
            // The rest of an oversized frame is never read; the stream cannot be resumed.
            send(HelperWire::frame(HelperWire::encodeReply(invalidRequest("Message too large"))));
            return;
        }
        if (!*appended) {
            if (frameStarts) {
                deadline = Clock::now() + limits_.transferTimeout;
            }
            continue;
        }
        const HelperReply reply = handle(**appended, stop);
        if (!send(HelperWire::frame(HelperWire::encodeReply(reply)))) {
            return;
        }
        const auto answered = Clock::now();
        deadline = answered + limits_.idleTimeout;
        std::int64_t busy = busyMark;
        idleSinceTicks_.compare_exchange_strong(busy, answered.time_since_epoch().count());
    }
}

HelperReply HelperConnection::handle(std::string_view message, const std::stop_token& stop) {
    const auto request = HelperWire::decodeRequest(message);
    if (!request) {
        return request.error();
    }
    if (auto allowed = authorizer_.authorize(peer_, questionFor(*request), socket_.get(), stop); !allowed) {
        const HelperReply refused =
            HelperError::helper(HelperErrorCode::notAuthorized, allowed.error().message);
        RequestLog::record(peer_, *request, RequestLog::Outcome::refused, refused);
        return refused;
    }
    const HelperReply reply = run(*request, stop);
    RequestLog::record(peer_, *request, RequestLog::Outcome::answered, reply);
    return reply;
}

AuthorizationQuestion HelperConnection::questionFor(const HelperWire::Request& request) {
    if (request.method != HelperWire::Method::installService) {
        return {};
    }
    // What root will run comes from the bundle: one its owner can change is their choice, and
    // the administrator who allows it is shown whose it is.
    const BundleOwner owner = BundleOwner::of(request.bundlePath);
    if (owner.onlyRootCanChange) {
        return {};
    }
    return {AuthorizationQuestion::Action::installFromUsersBundle,
            {{"bundle", request.bundlePath}, {"owner", owner.owner}}};
}

HelperReply HelperConnection::run(const HelperWire::Request& request, const std::stop_token& stop) {
    // Operations of different connections run one at a time: two installs at once would
    // remove each other's files.
    std::scoped_lock operation(operationLock_);
    if (stop.stop_requested()) {
        return HelperError::helper(catchAllCode(request.method), "The helper is stopping.");
    }
    switch (request.method) {
    case HelperWire::Method::installService:
        return helper_->installService(request.bundlePath);
    case HelperWire::Method::uninstallService:
        return helper_->uninstallService();
    case HelperWire::Method::saveApiAuth:
        return helper_->saveApiAuth(request.jsonData);
    }
    return invalidRequest("Unknown method");
}

bool HelperConnection::send(std::string_view bytes) {
    const auto deadline = Clock::now() + limits_.transferTimeout;
    while (!bytes.empty()) {
        const ssize_t written =
            ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // A client that does not take its replies is dropped rather than waited for.
            if (!waitFor(socket_.get(), POLLOUT, deadline)) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

} // namespace lumivane::privileged
