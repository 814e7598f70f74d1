// The link between the daemon's network part and its privileged part, both sides in the test's
// own process over fake action ports: every operation and error across it, the state the
// reads answer from, several actions at once, a broken link, who may connect (with a peer
// running as nobody), and frames that must reach nothing.

#include "FakeActionPorts.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/HelperProtocol.h"
#include "lumivane/daemon/api/ControlCommands.h"
#include "lumivane/daemon/link/ActionLinkClient.h"
#include "lumivane/daemon/link/ActionLinkServer.h"
#include "lumivane/daemon/link/ActionLinkWire.h"
#include "lumivane/support/Descriptors.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::daemon::link {
namespace {

using namespace std::chrono_literals;
using actions::ActionError;
using actions::ActionErrorKind;
using actions::PendingPowerAction;
using testing::waitUntil;

// The uid and gid the forked peer switches to in the other-user test.
constexpr uid_t nobodyUid = 65534;

// Gives -1 when connecting fails, and closes the socket then.
int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is zeroed and one byte shorter is copied, so the path stays NUL-terminated; a
    // longer path is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A peer that writes whatever bytes a test gives it.
class RawPeer {
public:
    explicit RawPeer(const std::filesystem::path& path) : fd_(connectTo(path)) {}
    ~RawPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // The result is ignored because a refused frame may close the connection while it is being
    // written.
    void send(const std::string& bytes) {
        // The server may have closed already; what it read up to then is what counts.
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next message, or nothing when the server closed or nothing came in time.
    std::optional<ServerMessage> read(std::chrono::milliseconds timeout = 10s) {
        // One deadline covers the whole message, however many partial reads it takes.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Buffered frames go first, so several messages from one read are returned one per
            // call.
            if (const auto framed = nextFrame()) {
                auto message = decodeServerMessage(*framed);
                // A frame that does not decode fails the test and reads as nothing.
                EXPECT_TRUE(message) << *framed;
                return message ? std::optional(*message) : std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{fd_, POLLIN, 0};
            // A deadline that has passed, a poll timeout or an error gives nothing, without
            // marking the connection closed.
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            std::array<char, 4096> chunk{};
            const ssize_t count = ::read(fd_, chunk.data(), chunk.size());
            // Zero means the server closed; an error counts the same.
            if (count <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buffer_.append(chunk.data(), static_cast<std::size_t>(count));
        }
    }
    // True once the server has closed its end (the messages before that are skipped).
    bool closedByTheServer() {
        // Each read may wait its full 10 s, so a server that neither sends nor closes gives false.
        while (!closed_ && read()) {
        }
        return closed_;
    }

private:
    // The length is the first four bytes, big-endian: 00 00 01 02 is 258, so the frame is complete
    // once headerSize + 258 bytes are buffered; a partial frame stays buffered.
    std::optional<std::string> nextFrame() {
        if (buffer_.size() < HelperWire::headerSize) {
            return std::nullopt;
        }
        const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data());
        const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                   (std::size_t{header[2]} << 8) | header[3];
        if (buffer_.size() < HelperWire::headerSize + length) {
            return std::nullopt;
        }
        std::string message = buffer_.substr(HelperWire::headerSize, length);
        buffer_.erase(0, HelperWire::headerSize + length);
        return message;
    }

    int fd_;
    std::string buffer_;
    bool closed_ = false;
};

// Session actions whose lock waits until the test lets it finish, so that a test can hold an
// action in flight; media keys go straight to the fakes.
class HeldLock final : public actions::UserSessionActions {
public:
    // Every call is passed on to next_; only lockScreen waits first.
    explicit HeldLock(actions::UserSessionActions& next) : next_(next) {}
    actions::ActionResult<> lockScreen() override {
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        // The thread running the action blocks here until release; once released it stays
        // released, so later locks go straight through.
        changed_.wait(guard, [this] { return released_; });
        return next_.lockScreen();
    }
    actions::ActionResult<> pressMediaKey(MediaKey key) override { return next_.pressMediaKey(key); }

    // Returns once some lockScreen call has entered and is blocking.
    void waitUntilEntered() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return entered_ > 0; });
    }
    void release() {
        const std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    actions::UserSessionActions& next_;
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

class ActionLinkTest : public ::testing::Test {
protected:
    // Releases any blocked lockScreen before the client and server members are destroyed.
    ~ActionLinkTest() override { held.release(); }

    // Started, listening at socketPath.
    std::unique_ptr<ActionLinkServer> makeServer() {
        // The held lock wraps the session port; the fakes serve the other three ports.
        auto made = std::make_unique<ActionLinkServer>(
            actions::ActionPorts{held, fakes, fakes, fakes},
            ActionLinkServerSettings{.networkUid = ::geteuid(),
                                     .statePollInterval = 20ms,
                                     .maximumConnections = 3,
                                     .maximumActionsInFlight = 16,
                                     .log = [this](const std::string& line) {
                                         const std::lock_guard guard(logLock);
                                         logLines.push_back(line);
                                     }});
        // A server that fails to start fails the test but is still returned.
        const auto started = made->start(socketPath);
        EXPECT_TRUE(started) << started.error();
        return made;
    }
    std::unique_ptr<ActionLinkClient> makeClient(std::chrono::milliseconds replyTimeout = 20s) {
        // reconnectDelay of 20 ms lets the client find a restarted server quickly.
        auto made = std::make_unique<ActionLinkClient>(ActionLinkClientSettings{
            .socketPath = socketPath, .replyTimeout = replyTimeout, .reconnectDelay = 20ms});
        // Waits for the first connection, so tests start linked.
        EXPECT_TRUE(waitUntil([&] { return made->connected(); }));
        return made;
    }

    bool logged(const std::string& fragment) {
        const std::lock_guard guard(logLock);
        return std::ranges::any_of(
            logLines, [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    }

    testing::TemporaryDirectory folder;
    // Inside folder, which is declared earlier and so exists first.
    std::filesystem::path socketPath = folder / "actions.sock";
    testing::FakeActionPorts fakes;
    HeldLock held{fakes};
    std::mutex logLock;
    std::vector<std::string> logLines;
    // The server is built before the client so the client has something to connect to; destruction
    // runs the other way, client first.
    std::unique_ptr<ActionLinkServer> server = makeServer();
    std::unique_ptr<ActionLinkClient> client = makeClient();
};

// The nanosecond part makes the equality checks below show the time crosses the link without
// rounding.
const auto dueAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000)) + 123456789ns;

TEST_F(ActionLinkTest, EveryOperationCrossesWithItsResultAndTheReadsFollowAtOnce) {
    // Released first, so lockScreen answers at once.
    held.release();
    fakes.setDueAt(dueAt);
    auto ports = client->ports();

    EXPECT_TRUE(ports.session.lockScreen());
    EXPECT_TRUE(ports.session.pressMediaKey(MediaKey::volumeDown));

    const auto timed = ports.keepAwake.apply(KeepAwakeDurationMode::timed(600));
    ASSERT_TRUE(timed);
    EXPECT_EQ(*timed, (KeepAwakeInfo{true, "2030-01-01T00:10:00Z"}));
    // The state comes before the reply, so a read right after the action already shows it.
    EXPECT_EQ(ports.keepAwake.current(), *timed);
    EXPECT_EQ(ports.keepAwake.apply(KeepAwakeDurationMode::indefinite()),
              (KeepAwakeInfo{true, std::nullopt}));
    EXPECT_EQ(ports.keepAwake.apply(KeepAwakeDurationMode::off()), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(ports.keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));

    using PowerResult = actions::ActionResult<std::optional<PendingPowerAction>>;
    // A sleep with no delay leaves nothing pending.
    EXPECT_EQ(ports.power.request(PowerAction::sleep, 0s), PowerResult(std::nullopt));
    const PendingPowerAction reboot{PowerAction::reboot, dueAt};
    EXPECT_EQ(ports.power.request(PowerAction::reboot, 60s), PowerResult(reboot));
    EXPECT_EQ(ports.power.pending(), reboot);
    // The first cancel finds the reboot, the second finds nothing; both still reach the fakes.
    EXPECT_EQ(ports.power.cancel(), actions::ActionResult<bool>(true));
    EXPECT_EQ(ports.power.pending(), std::nullopt);
    EXPECT_EQ(ports.power.cancel(), actions::ActionResult<bool>(false));

    // Each operation reached the fakes once, in the order sent.
    EXPECT_EQ(fakes.calls(),
              (std::vector<std::string>{"lock", "media-key volume-down", "keep-awake timed 600",
                                        "keep-awake indefinite", "keep-awake off", "power sleep 0",
                                        "power reboot 60", "power cancel", "power cancel"}));
}

TEST_F(ActionLinkTest, EveryErrorKindComesBackAsItWas) {
    held.release();
    auto ports = client->ports();
    for (const auto kind : {ActionErrorKind::noActiveSession, ActionErrorKind::notAvailable,
                            ActionErrorKind::failed, ActionErrorKind::serviceUnavailable}) {
        // Quotes and non-ASCII bytes check that the message survives encoding.
        const ActionError error{kind, "what went wrong, with \"quotes\" and \xc3\xa9"};
        // Every fake now fails with this error.
        fakes.failActionsWith(error);
        EXPECT_EQ(ports.session.lockScreen().error(), error);
        EXPECT_EQ(ports.session.pressMediaKey(MediaKey::mute).error(), error);
        EXPECT_EQ(ports.keepAwake.apply(KeepAwakeDurationMode::timed(5)).error(), error);
        EXPECT_EQ(ports.power.request(PowerAction::shutdown, 5s).error(), error);
        EXPECT_EQ(ports.power.cancel().error(), error);
    }
    // A message longer than a frame may carry is cut, never the link's end.
    fakes.failActionsWith(ActionError{ActionErrorKind::failed, std::string(3 * maximumMessageSize, 'x')});
    const auto cut = ports.session.lockScreen();
    ASSERT_FALSE(cut);
    // The message is cut to maximumErrorMessage characters.
    EXPECT_EQ(cut.error().message, std::string(maximumErrorMessage, 'x'));
    // The long message did not break the link.
    EXPECT_TRUE(client->connected());
}

TEST_F(ActionLinkTest, WhatThePortsChangeByThemselvesReachesTheReads) {
    const BatteryInfo battery{true, 57, true, true};
    fakes.setBattery(battery);
    // No action is sent; the change reaches the client by itself, so the check waits for it.
    EXPECT_TRUE(waitUntil([&] { return client->battery() == battery; }));
    const PendingPowerAction pending{PowerAction::hibernate, dueAt};
    fakes.setPending(pending);
    EXPECT_TRUE(waitUntil([&] { return client->pending() == pending; }));
    // Carried out: no longer pending.
    fakes.setPending(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return client->pending() == std::nullopt; }));
}

TEST_F(ActionLinkTest, SeveralActionsAreInFlightAtOnceAndEachGetsItsOwnReply) {
    // On its own thread, since it blocks in HeldLock until release.
    auto locking = std::async(std::launch::async, [&] { return client->lockScreen(); });
    // The lock is now running on the server side.
    held.waitUntilEntered();
    // The lock is still running on the privileged side; other actions pass it.
    EXPECT_TRUE(client->pressMediaKey(MediaKey::next));
    EXPECT_EQ(client->apply(KeepAwakeDurationMode::indefinite()), (KeepAwakeInfo{true, std::nullopt}));
    held.release();
    EXPECT_TRUE(locking.get());
    // The lock is last in the log because HeldLock calls the fakes only after release.
    EXPECT_EQ(fakes.calls(), (std::vector<std::string>{"media-key next", "keep-awake indefinite", "lock"}));
}

TEST_F(ActionLinkTest, AnActionWithoutAReplyInTimeFailsAsServiceUnavailable) {
    // Held is never released in this test, so no reply can come within 200 ms.
    const auto impatient = makeClient(200ms);
    const auto result = impatient->lockScreen();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ActionErrorKind::serviceUnavailable);
    // The timeout fails only the action; the connection stays.
    EXPECT_TRUE(impatient->connected());
}

TEST_F(ActionLinkTest, ABrokenLinkFailsActionsAtOnceAndIsMadeAgain) {
    held.release();
    fakes.setBattery(BatteryInfo{true, 80, false, false});
    fakes.setPending(PendingPowerAction{PowerAction::shutdown, dueAt});
    // Both reads have state before the link is broken.
    ASSERT_TRUE(waitUntil([&] { return client->battery().has_value() && client->pending().has_value(); }));

    server->stop();
    ASSERT_TRUE(waitUntil([&] { return !client->connected(); }));
    // The failure comes at once, with a fixed message, instead of waiting out the reply timeout.
    EXPECT_EQ(client->lockScreen().error(),
              (ActionError{ActionErrorKind::serviceUnavailable, "Service unavailable"}));
    EXPECT_EQ(client->cancel().error().kind, ActionErrorKind::serviceUnavailable);
    // What the privileged part holds is unknown without it.
    EXPECT_EQ(client->battery(), std::nullopt);
    EXPECT_EQ(client->pending(), std::nullopt);
    EXPECT_TRUE(fakes.calls().empty());

    // A new server at the same path; the client reconnects on its own.
    server = makeServer();
    ASSERT_TRUE(waitUntil([&] { return client->connected(); }));
    EXPECT_TRUE(client->lockScreen());
    // The pending action comes from the new server's state.
    EXPECT_EQ(client->pending(), (PendingPowerAction{PowerAction::shutdown, dueAt}));
    // Only the lock: the calls that failed while unlinked never reached the fakes.
    EXPECT_EQ(fakes.calls(), std::vector<std::string>{"lock"});
}

TEST_F(ActionLinkTest, OnlyTheNetworkUserCanReachTheSocket) {
    struct stat status {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &status), 0);
    // Only the owner may read and write it.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    EXPECT_EQ(status.st_uid, ::geteuid());
}

TEST_F(ActionLinkTest, APeerOfAnotherUserIsRefusedEvenWhereTheSocketLetsItConnect) {
    // Only root can switch the child to another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    held.release();
    // Only the kernel's word on the peer stands between nobody and the ports now.
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(socketPath.c_str(), 0666);
    std::array<int, 2> output{};
    ASSERT_EQ(::pipe(output.data()), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        // Groups, then gid, then uid: once the uid is dropped, the child may no longer change its
        // groups or gid; exit 3 means it could not drop.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyUid) != 0 || ::setuid(nobodyUid) != 0) {
            ::_exit(3);
        }
        const int fd = connectTo(socketPath);
        if (fd < 0) {
            ::_exit(4);
        }
        // A well-formed lock request with id 1, so only the peer's uid can be why it is refused.
        const std::string request = HelperWire::frame(encodeRequest(Request{1, LockScreen{}}));
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::array<char, 4096> chunk{};
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            // Ten seconds of silence without a close means the peer was served: exit 5.
            if (::poll(&waiting, 1, 10000) <= 0) {
                ::_exit(5); // served: never closed on
            }
            // A close gives exit 0; any bytes the server sent go through the pipe to the parent.
            const ssize_t count = ::read(fd, chunk.data(), chunk.size());
            if (count <= 0) {
                ::_exit(0);
            }
            (void)!::write(output[1], chunk.data(), static_cast<std::size_t>(count));
        }
    }
    ::close(output[1]);
    std::string heard;
    std::array<char, 4096> chunk{};
    // Reads until end of file, which comes when the child exits because the parent closed its own
    // copy of the write end.
    for (ssize_t count = 0; (count = ::read(output[0], chunk.data(), chunk.size())) > 0;) {
        heard.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit 0: the child connected and the server closed on it.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Closed on without a word: not even the state.
    EXPECT_EQ(heard, "");
    EXPECT_TRUE(fakes.calls().empty());
    // The log names the refused uid.
    EXPECT_TRUE(logged("uid 65534 refused"));
    // The network user is served all the same.
    EXPECT_TRUE(client->lockScreen());
}

TEST_F(ActionLinkTest, ConnectionsBeyondTheLimitAreRefused) {
    // With the fixture's client this is the second of the three allowed connections.
    RawPeer second(socketPath);
    // Reading the first message shows the connection was accepted and served.
    ASSERT_TRUE(second.read());
    RawPeer third(socketPath);
    ASSERT_TRUE(third.read());
    RawPeer fourth(socketPath);
    // The fourth is closed on without service.
    EXPECT_TRUE(fourth.closedByTheServer());
    EXPECT_TRUE(logged("a connection over the limit refused"));
}

// A frame's header announcing `length` bytes.
std::string header(std::uint32_t length) {
    // Four bytes, most significant first: header(258) gives 0, 0, 1, 2.
    return {static_cast<char>(length >> 24), static_cast<char>((length >> 16) & 0xff),
            static_cast<char>((length >> 8) & 0xff), static_cast<char>(length & 0xff)};
}

TEST_F(ActionLinkTest, AFrameThatIsNotARequestClosesItsConnectionAndReachesNothing) {
    held.release();
    const std::string lock = R"({"id":1,"op":"lockScreen"})";
    // With header(5) the frame holds only the first five bytes of the request; 31536000 is 365 ×
    // 86400 seconds, so 31536001 is one over; a timed hold of 0 seconds is refused.
    const struct {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"a length over the limit", header(maximumMessageSize + 1) + lock},
        {"the largest length", header(0xffffffff) + lock},
        {"a length shorter than the request", header(5) + lock},
        {"an empty frame", header(0)},
        {"not JSON", HelperWire::frame("lock the screen")},
        {"not an object", HelperWire::frame("[1,\"lockScreen\"]")},
        {"a NUL inside", HelperWire::frame(lock + std::string(1, '\0') + "{}")},
        {"two documents", HelperWire::frame(lock + lock)},
        {"an unknown operation", HelperWire::frame(R"({"id":1,"op":"formatDisk"})")},
        {"no operation", HelperWire::frame(R"({"id":1})")},
        {"no id", HelperWire::frame(R"({"op":"lockScreen"})")},
        {"an id that is text", HelperWire::frame(R"({"id":"1","op":"lockScreen"})")},
        {"a negative id", HelperWire::frame(R"({"id":-1,"op":"lockScreen"})")},
        {"an id beyond 64 bits", HelperWire::frame(R"({"id":1e30,"op":"lockScreen"})")},
        {"an operation that is a number", HelperWire::frame(R"({"id":1,"op":3})")},
        {"an unknown media key", HelperWire::frame(R"({"id":1,"key":"eject","op":"pressMediaKey"})")},
        {"a media key that is a number", HelperWire::frame(R"({"id":1,"key":0,"op":"pressMediaKey"})")},
        {"a media key missing", HelperWire::frame(R"({"id":1,"op":"pressMediaKey"})")},
        {"an unknown power action",
         HelperWire::frame(R"({"action":"explode","delay":0,"id":1,"op":"requestPower"})")},
        {"a negative delay",
         HelperWire::frame(R"({"action":"reboot","delay":-1,"id":1,"op":"requestPower"})")},
        {"a delay over a year",
         HelperWire::frame(R"({"action":"reboot","delay":31536001,"id":1,"op":"requestPower"})")},
        {"a delay with a fraction",
         HelperWire::frame(R"({"action":"reboot","delay":1.5,"id":1,"op":"requestPower"})")},
        {"a delay that is text",
         HelperWire::frame(R"({"action":"reboot","delay":"60","id":1,"op":"requestPower"})")},
        {"an unknown keep-awake mode",
         HelperWire::frame(R"({"id":1,"mode":"forever","op":"applyKeepAwake"})")},
        {"a timed hold of no seconds",
         HelperWire::frame(R"({"id":1,"mode":"timed","op":"applyKeepAwake","seconds":0})")},
        {"a timed hold over a year",
         HelperWire::frame(R"({"id":1,"mode":"timed","op":"applyKeepAwake","seconds":31536001})")},
        {"a timed hold without seconds",
         HelperWire::frame(R"({"id":1,"mode":"timed","op":"applyKeepAwake"})")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        RawPeer peer(socketPath);
        // Each new connection first gets the state; value_or(Reply{}) turns a missing message into
        // a failed check instead of an exception.
        ASSERT_TRUE(std::holds_alternative<LinkState>(peer.read().value_or(Reply{})));
        peer.send(bytes);
        // Each bad frame ends its own connection only.
        EXPECT_TRUE(peer.closedByTheServer());
    }
    EXPECT_TRUE(fakes.calls().empty());
    // Both kinds of refusal were logged.
    EXPECT_TRUE(logged("an unreadable request"));
    EXPECT_TRUE(logged("a frame over the size limit"));

    // The largest values in range are served, and so is the network part throughout.
    RawPeer peer(socketPath);
    ASSERT_TRUE(peer.read());
    // The largest delay in range is served.
    peer.send(HelperWire::frame(R"({"action":"reboot","delay":31536000,"id":9,"op":"requestPower"})"));
    std::optional<ServerMessage> message;
    // State messages are skipped until the reply comes.
    while ((message = peer.read()) && !std::holds_alternative<Reply>(*message)) {
    }
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<Reply>(*message).id, 9);
    // The fixture's client was served throughout.
    EXPECT_TRUE(client->lockScreen());
    EXPECT_EQ(fakes.calls(), (std::vector<std::string>{"power reboot 31536000", "lock"}));
}

// A unit that passes the wrong kind of socket gets an error: the privileged part never serves
// a network or datagram socket, nor one that does not listen.
TEST(ActionLinkServerAdoptTest, OnlyAListeningUnixStreamSocketIsServed) {
    testing::FakeActionPorts fakes;
    testing::TemporaryDirectory folder;
    // Builds a bound socket that listens only for stream types; TCP binds to a loopback port the
    // system picks, Unix sockets to a path named after their type.
    const auto listening = [&folder](int domain, int type) {
        auto socket = support::openSocket(domain, type, support::Blocking::blocking);
        EXPECT_TRUE(socket);
        if (domain == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = (folder / ("socket" + std::to_string(type))).string();
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(socket->get(), 4), 0);
        }
        // The raw descriptor leaves the wrapper, so only the server will close it.
        return socket->release();
    };
    const std::vector<std::pair<std::string, int>> refused{
        {"TCP", listening(AF_INET, SOCK_STREAM)},
        {"Unix datagram", listening(AF_UNIX, SOCK_DGRAM)},
        {"Unix stream, not listening",
         support::openSocket(AF_UNIX, SOCK_STREAM, support::Blocking::blocking)->release()},
    };
    for (const auto& [kind, socket] : refused) {
        // Default settings are enough for adopt.
        ActionLinkServer server(actions::ActionPorts{fakes, fakes, fakes, fakes}, {});
        EXPECT_FALSE(server.adopt(socket)) << kind;
        // Closed by the server, which owns it.
        EXPECT_EQ(::fcntl(socket, F_GETFD), -1) << kind;
    }
    ActionLinkServer server(actions::ActionPorts{fakes, fakes, fakes, fakes}, {});
    // A listening Unix stream socket is accepted.
    EXPECT_TRUE(server.adopt(listening(AF_UNIX, SOCK_STREAM)));
}

TEST(ActionLinkWireTest, EveryMessageDecodesToWhatWasEncoded) {
    // Covers every request kind, the largest keep-awake time and the largest id.
    const Request requests[] = {
        {1, LockScreen{}},
        {2, PressMediaKey{MediaKey::volumeUp}},
        {3, ApplyKeepAwake{KeepAwakeDurationMode::timed(api::maximumDelay.count())}},
        {4, ApplyKeepAwake{KeepAwakeDurationMode::indefinite()}},
        {5, ApplyKeepAwake{KeepAwakeDurationMode::off()}},
        {6, RequestPower{PowerAction::hibernate, 0s}},
        {INT64_MAX, CancelPower{}},
    };
    for (const auto& request : requests) {
        // On failure, the encoded text is shown.
        EXPECT_EQ(decodeRequest(encodeRequest(request)), request) << encodeRequest(request);
    }
    // Covers every reply kind, an error reply, and an empty and a full state.
    const ServerMessage messages[] = {
        Reply{1, Done{}},
        Reply{2, KeepAwakeApplied{{true, "2030-01-01T00:10:00Z"}}},
        Reply{3, PowerRequested{PendingPowerAction{PowerAction::lock, dueAt}}},
        Reply{4, PowerRequested{std::nullopt}},
        Reply{5, PowerCancelled{true}},
        Reply{6, std::unexpected(ActionError{ActionErrorKind::notAvailable, "no hibernation"})},
        LinkState{},
        LinkState{{true, std::nullopt},
                  PendingPowerAction{PowerAction::shutdown, dueAt},
                  BatteryInfo{false, {}, {}, {}}},
    };
    for (const auto& message : messages) {
        EXPECT_EQ(decodeServerMessage(encodeServerMessage(message)), message) << encodeServerMessage(message);
    }
}

} // namespace
} // namespace lumivane::daemon::link
