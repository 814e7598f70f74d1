#include "lumivane/daemon/local/LocalChannel.h"

#include "lumivane/support/Descriptors.h"
#include "lumivane/support/Directories.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumivane::daemon::local {

namespace {

using Socket = boost::asio::local::stream_protocol::socket;
using Acceptor = boost::asio::local::stream_protocol::acceptor;
using std::chrono::seconds;

// Looks again at a deadline this long after it, and then, while the activity still names it
// (the backend has not acted yet), after twice as long each time up to the last wait.
constexpr seconds afterDeadline{1};
constexpr seconds lastWaitAfterDeadline{64};

// Lines about refused connections and requests the log takes in a minute; the rest are
// counted, so that another user connecting in a loop cannot fill the log.
constexpr std::size_t refusalLinesPerMinute = 10;
constexpr std::chrono::minutes refusalLogPeriod{1};

const std::string notAllowed = "Not allowed: only root and the user at the screen may use this channel";

std::string who(uid_t uid) {
    return "uid " + std::to_string(uid);
}

std::string refusedLine(uid_t uid) {
    return "Local channel: " + who(uid) + " refused, not the user at the screen";
}

} // namespace

struct LocalChannel::Core : std::enable_shared_from_this<LocalChannel::Core> {
    class Client;

    Core(ActivityFeed& feed_, ActiveUid activeUid_, Log log_)
        : feed(feed_), activeUid(std::move(activeUid_)), log(std::move(log_)) {}

    bool allowed(uid_t uid) const {
        if (uid == 0) {
            return true;
        }
        const auto atTheScreen = activeUid ? activeUid() : std::nullopt;
        return atTheScreen && *atTheScreen == uid;
    }

    void accept();
    void admit(Socket socket);
    // Writes `line` within the minute's share, or counts it.
    void logRefusal(const std::string& line);
    void writeRefusalsLeftOut();
    void broadcastIfChanged();
    void scheduleDeadlineCheck(const ActivityFeed::Snapshot& snapshot);
    void shutDown();

    ActivityFeed& feed;
    const ActiveUid activeUid;
    const Log log;

    boost::asio::io_context io{1};
    Acceptor acceptor{io};
    boost::asio::system_timer deadlineTimer{io};
    boost::asio::steady_timer refusalLogTimer{io};
    std::chrono::steady_clock::time_point refusalPeriodStart;
    std::size_t refusalLinesThisPeriod = 0;
    std::size_t refusalsLeftOut = 0;
    seconds waitAfterDeadline = afterDeadline;
    std::set<std::shared_ptr<Client>> clients;
    std::optional<LocalActivity> lastSent;
    std::filesystem::path socketPath;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    std::thread thread;
};

// One connection: its peer's uid, its pending lines out, its request lines in.
class LocalChannel::Core::Client : public std::enable_shared_from_this<Client> {
public:
    Client(Core& core, Socket socket, uid_t uid) : core_(core), socket_(std::move(socket)), uid_(uid) {}

    uid_t uid() const { return uid_; }

    void start(const LocalActivity& activity) {
        send(LocalChannelEvent(activity));
        read();
    }

    void send(const LocalChannelEvent& event) {
        if (closing_) {
            return;
        }
        output_.push_back(encodeLocalEvent(event));
        if (output_.size() == 1) {
            write();
        }
    }

    // Says why, then closes once that is written.
    void refuse(const std::string& why) {
        send(LocalChannelError{why});
        closing_ = true;
        if (output_.empty()) {
            close();
        }
    }

    void close() {
        boost::system::error_code ignored;
        socket_.shutdown(Socket::shutdown_both, ignored);
        socket_.close(ignored);
        core_.clients.erase(shared_from_this());
    }

private:
    void read() {
        boost::asio::async_read_until(
            socket_, boost::asio::dynamic_buffer(input_, localChannelMaximumLine), '\n',
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
                if (error) {
                    // Gone, or a line longer than any message: either way the connection ends.
                    if (error != boost::asio::error::operation_aborted) {
                        self->close();
                    }
                    return;
                }
                const std::string line = self->input_.substr(0, length - 1);
                self->input_.erase(0, length);
                self->handle(line);
                if (!self->closing_) {
                    self->read();
                }
            });
    }

    void handle(const std::string& line) {
        if (!core_.allowed(uid_)) {
            core_.logRefusal(refusedLine(uid_));
            refuse(notAllowed);
            return;
        }
        const auto request = decodeLocalRequest(line);
        if (!request) {
            send(LocalChannelError{"Unknown request"});
            return;
        }
        // The only request. Withdrawing may wait on the session manager; the channel's thread
        // is its own, so only the channel's clients wait.
        const auto cancelled = core_.feed.cancelPending();
        if (!cancelled) {
            core_.log("Local channel: " + who(uid_) +
                      " could not cancel the pending power action: " + cancelled.error().message);
            send(LocalChannelError{cancelled.error().message});
            return;
        }
        core_.log("Local channel: " + who(uid_) +
                  (*cancelled ? " cancelled the pending power action" : " cancelled, nothing was pending"));
        send(LocalCancelResult{*cancelled});
        // The activity event follows through the feed's notice.
    }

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
                } else if (self->closing_) {
                    self->close();
                }
            });
    }

    Core& core_;
    Socket socket_;
    const uid_t uid_;
    std::string input_;
    std::deque<std::string> output_;
    bool closing_ = false;
};

void LocalChannel::Core::accept() {
    acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, Socket socket) {
        if (error == boost::asio::error::operation_aborted || !self->acceptor.is_open()) {
            return;
        }
        if (!error) {
            self->admit(std::move(socket));
        }
        self->accept();
    });
}

void LocalChannel::Core::admit(Socket socket) {
    // Asio's sockets lack close-on-exec; no program the daemon starts may hold a connection.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    const auto peer = support::peerIdentity(socket.native_handle());
    boost::system::error_code ignored;
    if (!peer) {
        socket.close(ignored);
        return;
    }
    const uid_t uid = peer->uid;
    // Who it is comes before the count, so that a user who is not let in takes no place: the
    // refusal is written at once, without waiting for the peer to read it (a new socket's
    // buffer takes the line), and the connection closes.
    if (!allowed(uid)) {
        logRefusal(refusedLine(uid));
        const std::string refusal = encodeLocalEvent(LocalChannelError{notAllowed});
        socket.non_blocking(true, ignored);
        socket.write_some(boost::asio::buffer(refusal), ignored);
        socket.shutdown(Socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
    }
    if (clients.size() >= maximumClients) {
        socket.close(ignored);
        return;
    }
    auto client = std::make_shared<Client>(*this, std::move(socket), uid);
    clients.insert(client);
    const auto snapshot = feed.current();
    lastSent = snapshot.activity;
    client->start(snapshot.activity);
    scheduleDeadlineCheck(snapshot);
}

void LocalChannel::Core::logRefusal(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    if (now - refusalPeriodStart >= refusalLogPeriod) {
        refusalPeriodStart = now;
        refusalLinesThisPeriod = 0;
    }
    if (refusalLinesThisPeriod < refusalLinesPerMinute) {
        ++refusalLinesThisPeriod;
        log(line);
        return;
    }
    if (refusalsLeftOut++ == 0) {
        refusalLogTimer.expires_at(refusalPeriodStart + refusalLogPeriod);
        refusalLogTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) {
                self->writeRefusalsLeftOut();
            }
        });
    }
}

void LocalChannel::Core::writeRefusalsLeftOut() {
    if (refusalsLeftOut > 0) {
        log("Local channel: " + std::to_string(refusalsLeftOut) +
            " more refusals left out of the log (at most " + std::to_string(refusalLinesPerMinute) +
            " lines a minute)");
        refusalsLeftOut = 0;
    }
}

void LocalChannel::Core::broadcastIfChanged() {
    if (clients.empty()) {
        deadlineTimer.cancel();
        return;
    }
    const auto snapshot = feed.current();
    if (snapshot.activity != lastSent) {
        lastSent = snapshot.activity;
        waitAfterDeadline = afterDeadline;
        // Only those still allowed hear it: the user at the screen may have changed.
        const auto atTheScreen = activeUid ? activeUid() : std::nullopt;
        const std::vector<std::shared_ptr<Client>> receivers(clients.begin(), clients.end());
        for (const auto& client : receivers) {
            if (client->uid() == 0 || (atTheScreen && *atTheScreen == client->uid())) {
                client->send(snapshot.activity);
            } else {
                log("Local channel: " + who(client->uid()) + " closed, no longer the user at the screen");
                client->refuse(notAllowed);
            }
        }
    }
    scheduleDeadlineCheck(snapshot);
}

void LocalChannel::Core::scheduleDeadlineCheck(const ActivityFeed::Snapshot& snapshot) {
    if (!snapshot.nextDeadline) {
        deadlineTimer.cancel();
        return;
    }
    const auto now = std::chrono::system_clock::now();
    if (*snapshot.nextDeadline + afterDeadline > now) {
        waitAfterDeadline = afterDeadline;
        deadlineTimer.expires_at(*snapshot.nextDeadline + afterDeadline);
    } else if (waitAfterDeadline <= lastWaitAfterDeadline) {
        deadlineTimer.expires_after(waitAfterDeadline);
        waitAfterDeadline *= 2;
    } else {
        // The backend keeps naming a deadline long past: it is not going to tell more.
        deadlineTimer.cancel();
        return;
    }
    deadlineTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) {
            self->broadcastIfChanged();
        }
    });
}

void LocalChannel::Core::shutDown() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    deadlineTimer.cancel();
    refusalLogTimer.cancel();
    writeRefusalsLeftOut();
    const std::vector<std::shared_ptr<Client>> open(clients.begin(), clients.end());
    for (const auto& client : open) {
        client->close();
    }
}

LocalChannel::LocalChannel(ActivityFeed& feed, ActiveUid activeUid, Log log)
    : core_(std::make_shared<Core>(feed, std::move(activeUid), std::move(log))) {}

LocalChannel::~LocalChannel() {
    stop();
}

std::expected<void, std::string> LocalChannel::start(const std::filesystem::path& socketPath) {
    const auto folder = socketPath.parent_path();
    if (const auto created = support::createDirectories(folder); !created) {
        return std::unexpected("cannot create " + folder.string() + ": " + created.error().message());
    }
    // A socket of an earlier run goes; a file or folder someone put there is not ours to remove.
    struct stat status {};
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
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        acceptor.bind(endpoint, error);
    }
    // Everyone may connect; who is served is decided by the peer's credentials.
    if (!error && ::chmod(socketPath.c_str(), 0666) != 0) {
        error.assign(errno, boost::system::system_category());
    }
    if (!error) {
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        acceptor.close();
        return std::unexpected("cannot listen on " + socketPath.string() + ": " + error.message());
    }
    core_->socketPath = socketPath;
    if (::lstat(socketPath.c_str(), &status) == 0) {
        core_->socketDevice = status.st_dev;
        core_->socketInode = status.st_ino;
    }
    core_->accept();
    core_->thread = std::thread([core = core_] { core->io.run(); });
    return {};
}

void LocalChannel::stop() {
    if (!core_->thread.joinable()) {
        return;
    }
    // Once everything is closed and its handlers have run, the thread runs out of work.
    // Posted work holds no reference to the core, so whatever is still queued afterwards goes
    // with it.
    boost::asio::post(core_->io, [core = core_.get()] { core->shutDown(); });
    core_->thread.join();
    // Only the socket this channel made: a later daemon may have put its own in its place.
    struct stat status {};
    if (::lstat(core_->socketPath.c_str(), &status) == 0 && status.st_dev == core_->socketDevice &&
        status.st_ino == core_->socketInode) {
        ::unlink(core_->socketPath.c_str());
    }
}

void LocalChannel::activityMayHaveChanged() {
    boost::asio::post(core_->io, [core = core_.get()] { core->broadcastIfChanged(); });
}

} // namespace lumivane::daemon::local
