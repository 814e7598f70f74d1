/*
 * Serves the privileged end of a Unix stream socket link. A single-threaded Boost.Asio loop
 * accepts peers of the configured network user only, reads framed requests and hands each to a
 * worker pool, since actions may block. A worker runs the operation against the action ports and
 * posts its reply back to the event thread, where the connection publishes state first and then
 * the reply. Connections, lastState and each connection's queues are touched only on the event
 * thread once serve() runs. Callers use start() or adopt(), then stop(); stop() drains the workers
 * and unlinks the socket only if it is still the file bound.
 */
#include "lumivane/daemon/link/ActionLinkServer.h"

#include "Overloaded.h"
#include "lumivane/HelperProtocol.h"
#include "lumivane/daemon/api/ActionWorkerPool.h"
#include "lumivane/daemon/link/ActionLinkWire.h"
#include "lumivane/support/Descriptors.h"
#include "lumivane/support/ThreadSignals.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumivane::daemon::link {

namespace {

using Socket = boost::asio::local::stream_protocol::socket;
using Acceptor = boost::asio::local::stream_protocol::acceptor;
using actions::ActionError;
using actions::ActionErrorKind;
using actions::ActionResult;

// Messages waiting to be written to one peer. The network part reads all the time; one that
// lets this many pile up is stuck, and is closed on rather than let grow the queue.
constexpr std::size_t maximumQueuedMessages = 64;
// Actions run on up to four threads at once; serve() bounds how many may wait in the pool's queue.
constexpr std::size_t workerThreads = 4;

// A snapshot of the three ports, compared against lastState to decide what to publish.
LinkState readState(actions::ActionPorts& ports) {
    return {.keepAwake = ports.keepAwake.current(),
            .pending = ports.power.pending(),
            .battery = ports.battery.battery()};
}

// The port's result as the reply's: its value wrapped as `Value`, or its error as it is.
template <typename Value, typename Result>
ActionResult<ReplyValue> replyOf(const ActionResult<Result>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    // The port's value is wrapped in the ReplyValue alternative named by Value, for example
    // PowerCancelled{wasPending} for a cancel.
    return ReplyValue(Value{*result});
}
// For valueless results such as locking the screen, success maps to Done.
ActionResult<ReplyValue> replyOf(const ActionResult<>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return Done{};
}

// Runs on a worker thread: the operation's alternative picks exactly one port call, and each
// branch yields an ActionResult<ReplyValue>.
ActionResult<ReplyValue> perform(actions::ActionPorts& ports, const Operation& operation) {
    return std::visit(
        Overloaded{
            [&](const LockScreen&) { return replyOf(ports.session.lockScreen()); },
            [&](const PressMediaKey& press) { return replyOf(ports.session.pressMediaKey(press.key)); },
            [&](const ApplyKeepAwake& apply) {
                return replyOf<KeepAwakeApplied>(ports.keepAwake.apply(apply.mode));
            },
            [&](const RequestPower& power) {
                return replyOf<PowerRequested>(ports.power.request(power.action, power.delay));
            },
            [&](const CancelPower&) { return replyOf<PowerCancelled>(ports.power.cancel()); },
        },
        operation);
}

std::string who(uid_t uid) {
    return "uid " + std::to_string(uid);
}

} // namespace

// Shared by every async handler through shared_from_this, so it stays alive while any handler or
// the event thread still holds it.
struct ActionLinkServer::Core : std::enable_shared_from_this<ActionLinkServer::Core> {
    class Connection;

    Core(actions::ActionPorts ports_, ActionLinkServerSettings settings_)
        : ports(ports_), settings(std::move(settings_)) {}

    void log(const std::string& message) const {
        if (settings.log) {
            settings.log("Action link: " + message);
        }
    }

    void accept();
    void admit(Socket socket);
    // Sends the ports' state to every connection when it differs from the last one sent, and
    // to `newcomer` in any case.
    void publishState(const std::shared_ptr<Connection>& newcomer = nullptr);
    void pollState();
    void shutDown();

    actions::ActionPorts ports;
    const ActionLinkServerSettings settings;

    // A concurrency hint of one matches the single thread that runs the loop.
    boost::asio::io_context io{1};
    Acceptor acceptor{io};
    boost::asio::steady_timer pollTimer{io};
    // The set is what keeps an idle connection alive; close() erases it, after which only pending
    // handlers hold it.
    std::set<std::shared_ptr<Connection>> connections;
    // Empty until the first publish, so that first publish always counts as a change.
    std::optional<LinkState> lastState;
    // Set by shutDown so a poll that is already due does not re-arm the timer.
    bool stopping = false;
    std::filesystem::path socketPath;
    // The device and inode of the socket that start() bound, so that stop() removes only that same
    // file.
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    std::thread thread;
    // Where actions run: off the event thread, since they may block. Reset by stop() once the
    // event thread has ended, so that every task it took runs before the core goes.
    std::unique_ptr<api::ActionWorkerPool> workers;
};

// One peer: frames in, requests to the workers, replies and states out.
class ActionLinkServer::Core::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Core& core, Socket socket) : core_(core), socket_(std::move(socket)) {}

    // Must be called once a shared_ptr owns the connection, since read() takes shared_from_this.
    void start() { read(); }

    void send(const ServerMessage& message) {
        if (!socket_.is_open()) {
            return;
        }
        // With 64 frames already queued, the next send closes the connection instead of growing
        // the queue.
        if (output_.size() >= maximumQueuedMessages) {
            core_.log("a peer that does not read its replies closed");
            close();
            return;
        }
        output_.push_back(HelperWire::frame(encodeServerMessage(message)));
        // A write starts only when the queue was empty; otherwise the write in flight chains to
        // this frame, so only one async_write is ever outstanding on the socket.
        if (output_.size() == 1) {
            write();
        }
    }

    // An action of this connection ended on a worker: its state first, then its reply.
    void finish(Reply reply) {
        --inFlight_;
        // The state is sent before the reply, so the peer sees the state the action left when its
        // answer arrives; unchanged state goes to no one.
        core_.publishState();
        send(reply);
    }

    // Shutting down and closing cancels pending operations, whose handlers then see
    // operation_aborted and stop. A second call is harmless: errors are ignored and erasing a
    // missing entry does nothing.
    void close() {
        boost::system::error_code ignored;
        socket_.shutdown(Socket::shutdown_both, ignored);
        socket_.close(ignored);
        core_.connections.erase(shared_from_this());
    }

private:
    void read() {
        // The buffer is resized to what the frame reader asks for on each read.
        input_.resize(reader_.wanted());
        socket_.async_read_some(
            boost::asio::buffer(input_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
                if (error) {
                    // operation_aborted means close() has already run.
                    if (error != boost::asio::error::operation_aborted) {
                        self->close();
                    }
                    return;
                }
                // An error means a frame over the size limit; an empty optional means the frame is
                // still incomplete.
                const auto message = self->reader_.append(std::string_view(self->input_.data(), length));
                if (!message) {
                    self->core_.log("a frame over the size limit; connection closed");
                    self->close();
                    return;
                }
                if (*message && !self->handle(**message)) {
                    self->close();
                    return;
                }
                self->read();
            });
    }

    // False when the message is not a request: the peer is broken or hostile, and nothing it
    // sends on this connection is trusted any more.
    bool handle(const std::string& message) {
        auto request = decodeRequest(message);
        if (!request) {
            core_.log("an unreadable request (" + request.error().description + "); connection closed");
            return false;
        }
        const std::int64_t id = request->id;
        // The limit is per connection; a busy reply keeps the connection open.
        if (inFlight_ >= core_.settings.maximumActionsInFlight) {
            send(Reply{id, std::unexpected(ActionError{ActionErrorKind::serviceUnavailable,
                                                       "Busy: too many actions in flight"})});
            return true;
        }
        Core* core = &core_;
        // The task keeps only a weak reference, so a peer that closes while its action runs is not
        // held open by it.
        const std::weak_ptr<Connection> connection = shared_from_this();
        const bool accepted = core_.workers->post([core, connection, request = std::move(*request)] {
            Reply reply{request.id, perform(core->ports, request.operation)};
            // Back on the event thread, because connections and their queues are touched only
            // there.
            boost::asio::post(core->io, [core, connection, reply = std::move(reply)] {
                if (const auto open = connection.lock()) {
                    open->finish(reply);
                } else {
                    // The peer is gone, but the action may have changed state that other peers
                    // should learn.
                    core->publishState();
                }
            });
        });
        if (!accepted) {
            send(Reply{id, std::unexpected(ActionError{ActionErrorKind::serviceUnavailable,
                                                       "Busy: too many actions in flight"})});
            return true;
        }
        // Counted only after the pool accepts the task; finish() takes it off again.
        ++inFlight_;
        return true;
    }

    // The frame is popped only after its write completes, so the buffer stays valid throughout.
    void write() {
        boost::asio::async_write(
            socket_, boost::asio::buffer(output_.front()),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    if (error != boost::asio::error::operation_aborted) {
                        self->close();
                    }
                    return;
                }
                self->output_.pop_front();
                if (!self->output_.empty()) {
                    self->write();
                }
            });
    }

    Core& core_;
    Socket socket_;
    HelperWire::FrameReader reader_{maximumMessageSize};
    std::string input_;
    std::deque<std::string> output_;
    std::size_t inFlight_ = 0;
};

void ActionLinkServer::Core::accept() {
    acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, Socket socket) {
        // A closed acceptor ends the loop; other accept errors are skipped and accepting goes on.
        if (error == boost::asio::error::operation_aborted || !self->acceptor.is_open()) {
            return;
        }
        if (!error) {
            self->admit(std::move(socket));
        }
        self->accept();
    });
}

void ActionLinkServer::Core::admit(Socket socket) {
    boost::system::error_code ignored;
    // A socket whose peer credentials cannot be read is closed silently.
    const auto peer = support::peerIdentity(socket.native_handle());
    if (!peer) {
        socket.close(ignored);
        return;
    }
    if (peer->uid != settings.networkUid) {
        log(who(peer->uid) + " refused, not the network part's user");
        socket.close(ignored);
        return;
    }
    if (connections.size() >= settings.maximumConnections) {
        log("a connection over the limit refused");
        socket.close(ignored);
        return;
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.insert(connection);
    // The newcomer gets the current state before any of its requests is read.
    publishState(connection);
    connection->start();
}

// If the state changed, every connection gets it; if not, only the newcomer. The list is copied
// because send may close a connection, erasing it from the set mid-loop.
void ActionLinkServer::Core::publishState(const std::shared_ptr<Connection>& newcomer) {
    const LinkState state = readState(ports);
    const bool changed = state != lastState;
    lastState = state;
    const std::vector<std::shared_ptr<Connection>> receivers(connections.begin(), connections.end());
    for (const auto& connection : receivers) {
        if (changed || connection == newcomer) {
            connection->send(state);
        }
    }
}

void ActionLinkServer::Core::pollState() {
    // State that changes outside any action, such as the battery, reaches peers within one
    // interval.
    pollTimer.expires_after(settings.statePollInterval);
    pollTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // shutDown's cancel arrives here as an error and ends polling.
        if (error || self->stopping) {
            return;
        }
        self->publishState();
        self->pollState();
    });
}

// Runs on the event thread; with the acceptor closed, the timer cancelled and every connection
// closed, io.run can run out of work and return.
void ActionLinkServer::Core::shutDown() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    pollTimer.cancel();
    const std::vector<std::shared_ptr<Connection>> open(connections.begin(), connections.end());
    for (const auto& connection : open) {
        connection->close();
    }
}

namespace {

bool isListeningUnixStreamSocket(int socket) {
    const auto option = [socket](int name) {
        int value = -1;
        socklen_t length = sizeof value;
        return ::getsockopt(socket, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
    };
    // A failed getsockopt gives -1, which fails each comparison.
    return option(SO_DOMAIN) == AF_UNIX && option(SO_TYPE) == SOCK_STREAM && option(SO_ACCEPTCONN) == 1;
}

} // namespace

ActionLinkServer::ActionLinkServer(actions::ActionPorts ports, ActionLinkServerSettings settings)
    : core_(std::make_shared<Core>(ports, std::move(settings))) {}

ActionLinkServer::~ActionLinkServer() {
    stop();
}

std::expected<void, std::string> ActionLinkServer::start(const std::filesystem::path& socketPath) {
    // A socket of an earlier run goes; a file or folder someone put there is not ours to remove.
    struct stat status {};
    // lstat does not follow links, so a link at the path is refused as not a socket.
    if (::lstat(socketPath.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            return std::unexpected(socketPath.string() + " exists and is not a socket");
        }
        ::unlink(socketPath.c_str());
    }
    boost::system::error_code error;
    const boost::asio::local::stream_protocol::endpoint endpoint(socketPath.string());
    auto& acceptor = core_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    // The socket's mode keeps every other user from connecting; the peer check stands behind it.
    if (!error && (::chmod(socketPath.c_str(), 0600) != 0 ||
                   ::chown(socketPath.c_str(), core_->settings.networkUid, static_cast<gid_t>(-1)) != 0)) {
        // The errno of a failed chmod or chown becomes the error; a group of -1 leaves the
        // socket's group unchanged.
        error.assign(errno, boost::system::system_category());
    }
    if (!error) {
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    // Any failure closes the acceptor and removes the socket file, which may already be bound.
    if (error) {
        acceptor.close();
        ::unlink(socketPath.c_str());
        return std::unexpected("cannot listen on " + socketPath.string() + ": " + error.message());
    }
    core_->socketPath = socketPath;
    // If this lstat fails, device and inode stay zero.
    if (::lstat(socketPath.c_str(), &status) == 0) {
        core_->socketDevice = status.st_dev;
        core_->socketInode = status.st_ino;
    }
    serve();
    return {};
}

// socketPath stays empty here, so stop() removes no file.
std::expected<void, std::string> ActionLinkServer::adopt(int listeningSocket) {
    // The privileged part takes nothing from the network: a unit that passes it an Internet
    // or datagram socket by mistake gets an error, not a server on it.
    if (!isListeningUnixStreamSocket(listeningSocket)) {
        ::close(listeningSocket);
        return std::unexpected(
            std::string("the socket of the service manager is not a listening Unix stream socket"));
    }
    boost::system::error_code error;
    // On success the acceptor owns the descriptor; on failure it is closed here.
    core_->acceptor.assign(boost::asio::local::stream_protocol(), listeningSocket, error);
    if (error) {
        ::close(listeningSocket);
        return std::unexpected("cannot serve the socket of the service manager: " + error.message());
    }
    serve();
    return {};
}

void ActionLinkServer::serve() {
    // Enough queued tasks for every connection to fill its in-flight limit; for example, 8
    // connections × 4 actions allows 32.
    const std::size_t queueLimit =
        core_->settings.maximumConnections * core_->settings.maximumActionsInFlight;
    core_->workers = std::make_unique<api::ActionWorkerPool>(workerThreads, queueLimit);
    core_->accept();
    core_->pollState();
    // The thread holds its own reference to the core.
    core_->thread = std::thread([core = core_] {
        support::blockSignalsInThisThread();
        core->io.run();
    });
}

void ActionLinkServer::stop() {
    // Not joinable when never started or already stopped, so the destructor's call is harmless.
    if (!core_->thread.joinable()) {
        return;
    }
    // Posted, since the core's state belongs to the event thread; the raw pointer stays valid
    // because core_ holds the core until join returns.
    boost::asio::post(core_->io, [core = core_.get()] { core->shutDown(); });
    core_->thread.join();
    // Runs what the workers took; their replies are posted to the stopped event loop and
    // dropped with it.
    core_->workers.reset();
    struct stat status {};
    // A different file now at the path, with another device or inode, is left alone.
    if (::lstat(core_->socketPath.c_str(), &status) == 0 && status.st_dev == core_->socketDevice &&
        status.st_ino == core_->socketInode) {
        ::unlink(core_->socketPath.c_str());
    }
}

} // namespace lumivane::daemon::link
