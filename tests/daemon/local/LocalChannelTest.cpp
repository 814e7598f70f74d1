// The daemon's local channel in the test's own process, over fake action ports: who is let in
// (by the kernel's word on the peer, with real clients running as root and as nobody), what
// they hear without asking, and the one thing they may ask.

#include "lumivane/daemon/local/LocalChannel.h"

#include "FakeActionPorts.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/daemon/api/ControlCommands.h"

#include <array>
#include <atomic>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::daemon::local {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// The uid the forked clients switch to, named for the nobody account.
constexpr uid_t nobodyUid = 65534;
// A uid that no client in these tests runs as, used as the user at the screen whenever the forked
// client must not match it.
constexpr uid_t someUser = 1000;

// Opens a blocking stream connection to the Unix socket at path. It returns the descriptor, which
// the caller then owns and closes, or -1 when connect fails.
int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds, so the zeroed last byte keeps the path
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client of the channel in this process (running as root, as the tests do).
class Client {
public:
    // Connects at construction. A failed connect leaves fd_ at -1, which connected() reports and
    // the destructor skips.
    explicit Client(const std::filesystem::path& path) : fd_(connectTo(path)) {}
    ~Client() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool connected() const { return fd_ >= 0; }

    // The next line without its line feed; nothing when none comes in time or the daemon
    // closed the connection.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s) {
        // One deadline covers every poll in the loop. A line that arrives in several reads must
        // still be complete within timeout as a whole, not within timeout per read.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Lines already buffered are returned before anything more is read, so bytes after a
            // line feed in one read serve the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{fd_, POLLIN, 0};
            // A spent deadline, a poll timeout or a poll error all give nothing. For example, with
            // a 300ms timeout and no data, poll waits 300ms, returns 0, and the call returns
            // nothing.
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            std::array<char, 4096> chunk{};
            const ssize_t count = ::read(fd_, chunk.data(), chunk.size());
            // Zero bytes means the daemon closed its end, and a negative count is a read error;
            // both end the wait with nothing.
            if (count <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk.data(), static_cast<std::size_t>(count));
        }
    }
    // Reads and decodes one event, recording a test failure instead of throwing. The placeholder
    // error it then returns matches none of the events the tests expect, so the caller's
    // comparison fails as well.
    LocalChannelEvent readEvent() {
        const auto line = readLine();
        if (!line) {
            ADD_FAILURE() << "no event came";
            return LocalChannelError{"none"};
        }
        auto event = decodeLocalEvent(*line);
        if (!event) {
            ADD_FAILURE() << *line << ": " << event.error().description;
            return LocalChannelError{"undecodable"};
        }
        return *event;
    }
    // A short write fails the test. The fatal assertion returns only from this helper, so the
    // calling test carries on.
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // True once the daemon has closed its end.
    bool closedByTheDaemon() {
        // Drains any lines still queued, waiting up to 5s for each, and stops at the first timeout
        // or end of stream.
        while (readLine(5s)) {
        }
        pollfd waiting{fd_, POLLIN, 0};
        std::array<char, 16> chunk{};
        // A zero-timeout poll that reports readable, followed by a zero-byte read, means end of
        // stream. Data still waiting, or no poll event at all, counts as still open.
        return ::poll(&waiting, 1, 0) == 1 && ::read(fd_, chunk.data(), chunk.size()) == 0;
    }

private:
    int fd_;
    std::string buffer_;
};

// Builds the activity event the channel sends: the keep-awake state, the pending power action if
// any, and whether protection is active.
LocalActivity activity(KeepAwakeInfo keepAwake, std::optional<PendingPowerActionInfo> pending = std::nullopt,
                       bool protectionActive = false) {
    return {std::move(keepAwake), std::move(pending), protectionActive};
}
// The keep-awake state the tests expect before anything applies keep-awake.
const KeepAwakeInfo notKeptAwake{false, std::nullopt};

// Each test gets a channel listening in a fresh temporary folder over fake action ports. The user
// at the screen and the protection flag are held in atomics that tests change between steps.
class LocalChannelTest : public ::testing::Test {
protected:
    LocalChannelTest() {
        // Changes that go through the feed are passed on to the channel, which is how connected
        // clients hear them without asking.
        feed.setListener([this] { channel.activityMayHaveChanged(); });
        // Reachable for a client running as another user.
        ::chmod(folder.path().c_str(), 0755);
        // The channel is started here, so every test begins with the socket already present.
        const auto started = channel.start(socketPath);
        EXPECT_TRUE(started) << started.error();
    }

    // Searches the captured log under the same lock the channel's log callback takes.
    bool logged(const std::string& fragment) {
        const std::lock_guard guard(logLock);
        return std::ranges::any_of(
            logLines, [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    }

    testing::TemporaryDirectory folder;
    std::filesystem::path socketPath = folder / "run" / "local.sock";
    testing::FakeActionPorts fakes;
    // The feed reads this through its callback each time it builds an activity, so a change only
    // shows up once the feed is told to look again.
    std::atomic<bool> protectionActive{false};
    ActivityFeed feed{fakes.ports(), [this] {
                          return protectionActive.load();
                      }};
    // The uid reported as the user at the screen. A negative value means no one is at the screen,
    // and the callback then returns nothing.
    std::atomic<int> activeUid{static_cast<int>(someUser)};
    std::mutex logLock;
    std::vector<std::string> logLines;
    // Declared after the feed, activeUid and the log, so those exist before the channel is built
    // with references to them and are destroyed after it.
    LocalChannel channel{feed,
                         [this]() -> std::optional<uid_t> {
                             const int uid = activeUid.load();
                             return uid < 0 ? std::nullopt : std::optional(static_cast<uid_t>(uid));
                         },
                         [this](const std::string& line) {
                             const std::lock_guard guard(logLock);
                             logLines.push_back(line);
                         }};
};

TEST_F(LocalChannelTest, TheSocketIsOpenToEveryoneAndReplacesOnlyAnEarlierSocket) {
    struct stat status {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Mode 0666 lets any local user connect. Who is actually served is decided afterwards from the
    // peer's uid.
    EXPECT_EQ(status.st_mode & 0777, 0666u);

    // Stopping removes the socket the channel created.
    channel.stop();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    // A socket left behind by a daemon that was killed is replaced...
    ActivityFeed otherFeed(fakes.ports(), {});
    {
        // stale holds the path when next starts, and next must take it over.
        LocalChannel stale(otherFeed, {}, {});
        ASSERT_TRUE(stale.start(socketPath));
        LocalChannel next(otherFeed, {}, {});
        ASSERT_TRUE(next.start(socketPath));
        Client client(socketPath);
        EXPECT_TRUE(client.connected());
        // The earlier channel leaves the later one's socket where it is.
        stale.stop();
        EXPECT_TRUE(std::filesystem::exists(socketPath));
        next.stop();
    }
    // ...but nothing else is.
    testing::writeFile(socketPath, "not a socket");
    // A regular file at the path is neither removed nor overwritten, and start reports why it
    // refused.
    LocalChannel refused(otherFeed, {}, {});
    const auto started = refused.start(socketPath);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("is not a socket"), std::string::npos) << started.error();
    EXPECT_EQ(testing::readFile(socketPath), "not a socket");
}

TEST_F(LocalChannelTest, AClientHearsTheActivityOnConnectingAndEveryChangeWithoutAsking) {
    fakes.dueFromNow();
    protectionActive = true;
    Client client(socketPath);
    // The first event comes on connecting, before the client sends anything, and already carries
    // the protection flag set above.
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(activity(notKeptAwake, std::nullopt, true)));

    auto ports = feed.ports();
    ASSERT_TRUE(ports.keepAwake.apply(KeepAwakeDurationMode::indefinite()));
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(activity({true, std::nullopt}, std::nullopt, true)));

    // Both the call's result and the pending action inside it must be present before the due time
    // can be read.
    const auto pending = ports.power.request(PowerAction::reboot, 600s);
    ASSERT_TRUE(pending && *pending);
    // The event carries the due time as UTC text made from the action's dueAt.
    const PendingPowerActionInfo reboot{"reboot", api::utcTimeText((*pending)->dueAt)};
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(activity({true, std::nullopt}, reboot, true)));

    protectionActive = false;
    // The protection flag is only read through the callback, so the feed must be told to look
    // again before the new value is sent.
    feed.changed();
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(activity({true, std::nullopt}, reboot, false)));

    // A request that changes nothing tells nothing.
    ASSERT_TRUE(ports.keepAwake.apply(KeepAwakeDurationMode::indefinite()));
    EXPECT_FALSE(client.readLine(300ms));
}

TEST_F(LocalChannelTest, AnEndTheBackendReachesByItselfIsToldAfterItsDeadline) {
    // The action falls due one second from now; the test below waits up to 10s for the channel's
    // follow-up event.
    fakes.setPending(
        actions::PendingPowerAction{PowerAction::shutdown, std::chrono::system_clock::now() + 1s});
    Client client(socketPath);
    const auto first = client.readEvent();
    ASSERT_TRUE(std::get<LocalActivity>(first).pending);
    // The backend carries the action out without going through the feed.
    fakes.setPending(std::nullopt);
    // After the deadline the channel sees the action gone from the ports and reports it, with no
    // call into the feed.
    const auto later = client.readLine(10s);
    ASSERT_TRUE(later);
    EXPECT_EQ(decodeLocalEvent(*later).value(), LocalChannelEvent(activity(notKeptAwake)));
}

TEST_F(LocalChannelTest, CancellingWithdrawsThePendingActionAndAnswersBeforeTheNewActivity) {
    fakes.setPending(actions::PendingPowerAction{PowerAction::sleep, std::chrono::system_clock::now() + 1h});
    Client client(socketPath);
    client.readEvent();
    client.send(encodeLocalRequest(LocalRequest::cancelPending));
    // The answer to the request comes first and the updated activity second, and the fake records
    // exactly one cancel call.
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(LocalCancelResult{true}));
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(activity(notKeptAwake)));
    EXPECT_EQ(fakes.calls(), std::vector<std::string>{"power cancel"});
    // The in-process client is logged by its peer uid, which is 0 as the tests run.
    EXPECT_TRUE(logged("Local channel: uid 0 cancelled the pending power action"));

    client.send(encodeLocalRequest(LocalRequest::cancelPending));
    // A second cancel finds nothing pending and answers false.
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(LocalCancelResult{false}));

    // A backend error reaches the client as an error event carrying the error's own text.
    fakes.failActionsWith(
        actions::ActionError{actions::ActionErrorKind::serviceUnavailable, "logind is down"});
    client.send(encodeLocalRequest(LocalRequest::cancelPending));
    EXPECT_EQ(client.readEvent(), LocalChannelEvent(LocalChannelError{"logind is down"}));
}

TEST_F(LocalChannelTest, OnlyTheFewRequestsAreTakenAndAnOversizedLineEndsTheConnection) {
    Client client(socketPath);
    client.readEvent();
    // A request other than cancel-pending, malformed JSON and a JSON array all get the same error.
    // The connection stays open for the next request, and no backend call is made.
    for (const std::string request : {R"({"request":"lock"})", R"({"request":"power","action":"shutdown"})",
                                      "not json", R"(["cancel-pending"])"}) {
        SCOPED_TRACE(request);
        client.send(request + "\n");
        EXPECT_EQ(client.readEvent(), LocalChannelEvent(LocalChannelError{"Unknown request"}));
    }
    EXPECT_TRUE(fakes.calls().empty());
    // No line feed follows, so the channel sees one unfinished line longer than
    // localChannelMaximumLine and drops the client.
    client.send(std::string(localChannelMaximumLine + 10, 'x'));
    EXPECT_TRUE(client.closedByTheDaemon());
    // The channel goes on serving others.
    Client next(socketPath);
    EXPECT_EQ(next.readEvent(), LocalChannelEvent(activity(notKeptAwake)));
}

// What a client running as `uid` hears after sending `request`: its lines up to the answer to
// a cancel request, or up to "EOF" when the daemon closes.
std::string clientRunningAs(uid_t uid, const std::filesystem::path& path, const std::string& request) {
    // The pipe carries back to the parent everything the child hears, written as it is read,
    // followed by EOF if the daemon closes.
    std::array<int, 2> output{};
    if (::pipe(output.data()) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        const gid_t gid = uid;
        // Supplementary groups are dropped first, and setuid comes last because after it the
        // process can no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        const int fd = connectTo(path);
        if (fd < 0) {
            ::_exit(4);
        }
        // A refused client may find the connection closed before its request is out.
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::array<char, 4096> chunk{};
        // Reading stops at the first chunk that mentions cancelled, which is the answer to the
        // request. Exit codes 3, 4 and 6 tell setup, connect and timeout failures apart in the
        // parent's status.
        for (bool answered = false; !answered;) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 10000) <= 0) {
                ::_exit(6);
            }
            const ssize_t count = ::read(fd, chunk.data(), chunk.size());
            // A closed connection is marked by EOF after everything heard, which is the ending the
            // refusal string expects.
            if (count <= 0) {
                (void)!::write(output[1], "EOF", 3);
                ::_exit(0);
            }
            (void)!::write(output[1], chunk.data(), static_cast<std::size_t>(count));
            answered = ::memmem(chunk.data(), static_cast<std::size_t>(count), "cancelled", 9) != nullptr;
        }
        ::_exit(0);
    }
    ::close(output[1]);
    std::string heard;
    std::array<char, 4096> chunk{};
    // Reads until the child exits and its write end of the pipe closes.
    for (ssize_t count = 0; (count = ::read(output[0], chunk.data(), chunk.size())) > 0;) {
        heard.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A nonzero exit or a signal becomes a failure text that no test expects, so the caller's
    // comparison fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "client failed with status " + std::to_string(status);
    }
    return heard;
}

TEST_F(LocalChannelTest, AnotherUserIsRefusedAndTheUserAtTheScreenIsServed) {
    // Switching to another uid needs root, so tests that fork clients skip otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as nobody";
    }
    fakes.setPending(actions::PendingPowerAction{PowerAction::reboot, std::chrono::system_clock::now() + 1h});
    // A refused client gets one error event, and then the daemon closes the connection.
    const std::string refusal =
        R"({"error":"Not allowed: only root and the user at the screen may use this channel","event":"error"})"
        "\nEOF";
    // nobody while someone else is at the screen, and while nobody is: refused, and its
    // cancel request is never carried out.
    for (const int atTheScreen : {static_cast<int>(someUser), -1}) {
        // Runs the same client twice: once with someone else at the screen, and once with -1 for
        // no one at the screen.
        activeUid = atTheScreen;
        EXPECT_EQ(clientRunningAs(nobodyUid, socketPath, encodeLocalRequest(LocalRequest::cancelPending)),
                  refusal);
    }
    // The cancel request sent by the refused client was never carried out, not even before the
    // refusal reached it.
    EXPECT_TRUE(fakes.calls().empty());
    EXPECT_TRUE(logged("Local channel: uid 65534 refused, not the user at the screen"));

    // nobody at the screen: served.
    activeUid = static_cast<int>(nobodyUid);
    const std::string served =
        clientRunningAs(nobodyUid, socketPath, encodeLocalRequest(LocalRequest::cancelPending));
    EXPECT_NE(served.find(R"({"cancelled":true,"event":"cancelled"})"), std::string::npos) << served;
    EXPECT_EQ(fakes.calls(), std::vector<std::string>{"power cancel"});
}

// Whether each of `connections` made one after the other as `uid` was told it is refused.
bool everyConnectionIsToldItIsRefused(uid_t uid, const std::filesystem::path& path, int connections) {
    // Makes every connection in one child running as uid, and reports through its exit status
    // whether each connection's first read contained Not allowed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            ::_exit(2);
        }
        int heard = 0;
        for (int connection = 0; connection < connections; ++connection) {
            const int fd = connectTo(path);
            std::array<char, 4096> chunk{};
            pollfd waiting{fd, POLLIN, 0};
            // A failed connect, 10s of silence or a read without the refusal leaves heard short,
            // and the child then exits with 1.
            if (fd >= 0 && ::poll(&waiting, 1, 10000) == 1 && ::read(fd, chunk.data(), chunk.size()) > 0 &&
                std::string_view(chunk.data()).find("Not allowed") != std::string_view::npos) {
                ++heard;
            }
            ::close(fd);
        }
        ::_exit(heard == connections ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LocalChannelTest, AnotherUserConnectingInALoopTakesNoPlaceAndFillsNoLog) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as nobody";
    }
    // The user at the screen's applications hold every place.
    activeUid = 0;
    std::vector<std::unique_ptr<Client>> served;
    for (std::size_t index = 0; index < LocalChannel::maximumClients; ++index) {
        served.push_back(std::make_unique<Client>(socketPath));
        served.back()->readEvent();
    }
    // nobody is still told why it is refused: it is turned away for who it is, not for want
    // of a place, and however often it connects the log takes a few lines and a count.
    EXPECT_TRUE(everyConnectionIsToldItIsRefused(nobodyUid, socketPath, 500));
    // Stopping the channel first lets it log the summary of the refusals it left out.
    channel.stop();
    const std::lock_guard guard(logLock);
    // The log allows 10 lines a minute, so there are ten refusal lines plus one summary, and the
    // summary counts the rest: 500 - 10 = 490.
    EXPECT_LE(logLines.size(), 11U);
    EXPECT_EQ(std::ranges::count(logLines, "Local channel: uid 65534 refused, not the user at the screen"),
              10);
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back(),
              "Local channel: 490 more refusals left out of the log (at most 10 lines a minute)");
}

TEST_F(LocalChannelTest, AUserSwitchedAwayFromHearsNothingMore) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as nobody";
    }
    // nobody is at the screen when it connects, so it is served and receives activity events.
    activeUid = static_cast<int>(nobodyUid);
    std::array<int, 2> output{};
    ASSERT_EQ(::pipe(output.data()), 0);
    // nobody connects while at the screen and listens until the daemon closes.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyUid) != 0 || ::setuid(nobodyUid) != 0) {
            ::_exit(3);
        }
        const int fd = connectTo(socketPath);
        std::array<char, 4096> chunk{};
        // Copies everything it hears into the pipe until the daemon closes the connection, then
        // exits.
        for (ssize_t count = 0; fd >= 0 && (count = ::read(fd, chunk.data(), chunk.size())) > 0;) {
            (void)!::write(output[1], chunk.data(), static_cast<std::size_t>(count));
        }
        ::_exit(0);
    }
    ::close(output[1]);
    std::string heard;
    // Waits at most 100ms for more piped bytes and returns everything heard so far, so waitUntil
    // can call it repeatedly.
    const auto readSome = [&] {
        std::array<char, 4096> chunk{};
        pollfd waiting{output[0], POLLIN, 0};
        if (::poll(&waiting, 1, 100) == 1) {
            const ssize_t count = ::read(output[0], chunk.data(), chunk.size());
            if (count > 0) {
                heard.append(chunk.data(), static_cast<std::size_t>(count));
            }
        }
        return heard;
    };
    ASSERT_TRUE(waitUntil([&] { return readSome().find(R"("event":"activity")") != std::string::npos; }));
    // Another user comes to the screen, then a power action is asked for.
    activeUid = static_cast<int>(someUser);
    // The power request changes the activity, and at that point the channel sees nobody is no
    // longer at the screen. Instead of an activity naming the shutdown, it sends nobody an error
    // and closes, which ends the child.
    ASSERT_TRUE(feed.ports().power.request(PowerAction::shutdown, 60s));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Collects whatever the child wrote before it exited.
    readSome();
    ::close(output[0]);
    EXPECT_EQ(heard.find("shutdown"), std::string::npos) << heard;
    EXPECT_NE(heard.find(R"("event":"error")"), std::string::npos) << heard;
    EXPECT_TRUE(logged("Local channel: uid 65534 closed, no longer the user at the screen"));
}

} // namespace
} // namespace lumivane::daemon::local
