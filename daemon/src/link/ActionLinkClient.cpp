#include "lumivane/daemon/link/ActionLinkClient.h"

#include "lumivane/HelperProtocol.h"
#include "lumivane/support/Descriptors.h"
#include "lumivane/support/ThreadSignals.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumivane::daemon::link {

namespace {

using actions::ActionError;
using actions::ActionErrorKind;
using actions::ActionResult;

// A write that cannot go out in this long means the privileged part has stopped reading.
constexpr timeval sendTimeout{.tv_sec = 5, .tv_usec = 0};

ActionError linkDown() {
    return {ActionErrorKind::serviceUnavailable, "Service unavailable"};
}

// The reply each operation gets when it succeeds, as the index of its ReplyValue alternative.
std::size_t replyKindOf(const Operation& operation) {
    if (std::holds_alternative<ApplyKeepAwake>(operation)) {
        return ReplyValue(KeepAwakeApplied{}).index();
    }
    if (std::holds_alternative<RequestPower>(operation)) {
        return ReplyValue(PowerRequested{}).index();
    }
    if (std::holds_alternative<CancelPower>(operation)) {
        return ReplyValue(PowerCancelled{}).index();
    }
    return ReplyValue(Done{}).index();
}

std::expected<support::UniqueFd, std::string> connectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path)) {
        return std::unexpected(std::string("the socket's path is too long"));
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    auto socket = support::openSocket(AF_UNIX, SOCK_STREAM, support::Blocking::blocking);
    if (!socket) {
        return std::unexpected(socket.error().message());
    }
    if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    ::setsockopt(socket->get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    return std::move(*socket);
}

bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

struct ActionLinkClient::Waiting {
    std::size_t replyKind = 0;
    std::optional<ActionResult<ReplyValue>> result;
};

ActionLinkClient::ActionLinkClient(ActionLinkClientSettings settings) : settings_(std::move(settings)) {
    thread_ = std::thread([this] {
        // The daemon's stop signals go to the thread that waits for them, whenever this began.
        support::blockSignalsInThisThread();
        run();
    });
}

ActionLinkClient::~ActionLinkClient() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
        if (socket_ >= 0) {
            // Ends the reading thread's read; the thread closes the socket itself.
            ::shutdown(socket_, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    thread_.join();
}

bool ActionLinkClient::connected() const {
    const std::lock_guard guard(lock_);
    return socket_ >= 0 && haveState_;
}

ActionResult<ReplyValue> ActionLinkClient::call(const Operation& operation) {
    auto waiting = std::make_shared<Waiting>();
    waiting->replyKind = replyKindOf(operation);
    std::int64_t id = 0;
    int socket = -1;
    std::uint64_t link = 0;
    {
        const std::lock_guard guard(lock_);
        if (socket_ < 0 || !haveState_ || stopping_) {
            return std::unexpected(linkDown());
        }
        id = nextId_++;
        socket = socket_;
        link = linkNumber_;
        waiting_.emplace(id, waiting);
    }
    const std::string frame = HelperWire::frame(encodeRequest(Request{id, operation}));
    bool sent = false;
    {
        // The link cannot change while the write lock is held (it is closed only under it), so
        // the client's own lock is let go before writing: the reading thread must go on taking
        // messages while a write waits for room.
        const std::lock_guard writing(writeLock_);
        bool sameLink = false;
        {
            const std::lock_guard guard(lock_);
            // Only on the link the request was counted on: after a reconnect it has already
            // been failed, and must not be carried out all the same.
            sameLink = linkNumber_ == link && socket_ >= 0 && !waiting->result;
        }
        if (sameLink) {
            sent = sendAll(socket, frame);
            if (!sent) {
                // Part of a frame may be out: the stream cannot be trusted any more.
                ::shutdown(socket, SHUT_RDWR);
            }
        }
    }
    std::unique_lock guard(lock_);
    if (!sent) {
        waiting_.erase(id);
        return std::unexpected(linkDown());
    }
    const bool answered =
        changed_.wait_for(guard, settings_.replyTimeout, [&] { return waiting->result.has_value(); });
    waiting_.erase(id);
    if (!answered) {
        return std::unexpected(
            ActionError{ActionErrorKind::serviceUnavailable,
                        "Service unavailable: the privileged part did not answer in time"});
    }
    return std::move(*waiting->result);
}

void ActionLinkClient::run() {
    std::string lastProblem;
    for (;;) {
        {
            const std::lock_guard guard(lock_);
            if (stopping_) {
                return;
            }
        }
        auto socket = connectTo(settings_.socketPath);
        std::string problem;
        if (socket) {
            {
                const std::lock_guard guard(lock_);
                if (stopping_) {
                    return;
                }
                socket_ = socket->get();
                ++linkNumber_;
            }
            problem = serve(socket->get());
            {
                const std::lock_guard writing(writeLock_);
                disconnected();
                socket->reset();
            }
            changed_.notify_all();
        } else {
            problem = "cannot connect to " + settings_.socketPath.string() + ": " + socket.error();
        }
        // One line per change, not one per attempt while the privileged part is away.
        if (problem != lastProblem && settings_.log) {
            settings_.log("Action link: " + problem);
        }
        lastProblem = problem;
        std::unique_lock guard(lock_);
        if (changed_.wait_for(guard, settings_.reconnectDelay, [this] { return stopping_; })) {
            return;
        }
    }
}

std::string ActionLinkClient::serve(int socket) {
    HelperWire::FrameReader reader(maximumMessageSize);
    std::string buffer;
    for (;;) {
        buffer.resize(reader.wanted());
        const ssize_t count = ::read(socket, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            return "closed by the privileged part";
        }
        if (count < 0) {
            return std::string("lost: ") + std::strerror(errno);
        }
        const auto framed = reader.append(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        if (!framed) {
            return "a frame over the size limit from the privileged part; link closed";
        }
        if (!*framed) {
            continue;
        }
        auto message = decodeServerMessage(**framed);
        if (!message) {
            return "an unreadable message from the privileged part (" + message.error().description +
                   "); link closed";
        }
        {
            const std::lock_guard guard(lock_);
            if (auto* state = std::get_if<LinkState>(&*message)) {
                if (!haveState_ && settings_.log) {
                    settings_.log("Action link: connected to " + settings_.socketPath.string());
                }
                state_ = std::move(*state);
                haveState_ = true;
            } else {
                auto& reply = std::get<Reply>(*message);
                // A reply whose waiter gave up is dropped.
                if (const auto found = waiting_.find(reply.id); found != waiting_.end()) {
                    auto& waiting = *found->second;
                    if (reply.result && reply.result->index() != waiting.replyKind) {
                        return "a reply of the wrong kind from the privileged part; link closed";
                    }
                    waiting.result = std::move(reply.result);
                }
            }
        }
        changed_.notify_all();
    }
}

void ActionLinkClient::disconnected() {
    const std::lock_guard guard(lock_);
    socket_ = -1;
    haveState_ = false;
    // What the privileged part holds is unknown until it tells again; a restarted one holds
    // nothing.
    state_ = LinkState{};
    for (auto& [id, waiting] : waiting_) {
        if (!waiting->result) {
            waiting->result = std::unexpected(linkDown());
        }
    }
}

LinkState ActionLinkClient::state() const {
    const std::lock_guard guard(lock_);
    return state_;
}

namespace {

// The reply's value as the port gives it: `take` reads it out of its ReplyValue alternative,
// which call() has checked.
template <typename Take> auto portResult(ActionResult<ReplyValue> reply, Take take) {
    using Value = decltype(take(*reply));
    if (!reply) {
        return ActionResult<Value>(std::unexpected(std::move(reply.error())));
    }
    return ActionResult<Value>(take(*reply));
}

ActionResult<> doneResult(const ActionResult<ReplyValue>& reply) {
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

} // namespace

ActionResult<> ActionLinkClient::lockScreen() {
    return doneResult(call(LockScreen{}));
}

ActionResult<> ActionLinkClient::pressMediaKey(MediaKey key) {
    return doneResult(call(PressMediaKey{key}));
}

ActionResult<KeepAwakeInfo> ActionLinkClient::apply(const KeepAwakeDurationMode& mode) {
    return portResult(call(ApplyKeepAwake{mode}),
                      [](const ReplyValue& value) { return std::get<KeepAwakeApplied>(value).state; });
}

KeepAwakeInfo ActionLinkClient::current() {
    return state().keepAwake;
}

ActionResult<std::optional<actions::PendingPowerAction>>
ActionLinkClient::request(PowerAction action, std::chrono::seconds delay) {
    return portResult(call(RequestPower{action, delay}),
                      [](const ReplyValue& value) { return std::get<PowerRequested>(value).pending; });
}

std::optional<actions::PendingPowerAction> ActionLinkClient::pending() {
    return state().pending;
}

ActionResult<bool> ActionLinkClient::cancel() {
    return portResult(call(CancelPower{}),
                      [](const ReplyValue& value) { return std::get<PowerCancelled>(value).wasPending; });
}

std::optional<BatteryInfo> ActionLinkClient::battery() {
    return state().battery;
}

} // namespace lumivane::daemon::link
