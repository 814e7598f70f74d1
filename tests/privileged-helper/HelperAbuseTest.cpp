#include "ChildProcess.h"
#include "FakeServiceManager.h"
#include "HelperErrorPrinting.h"
#include "HelperSandbox.h"
#include "ProcessMemory.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"
#include "WireClient.h"
#include "lumivane/support/UniqueFd.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

// The helper process under load and abuse: the test build of the executable, with short
// connection timeouts and an authorizer that allows only this test's own process, so that a
// forked copy of the test is a refused caller beside an allowed one.
namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WireClient;

constexpr auto idleTimeout = 1500ms;
constexpr auto transferTimeout = 500ms;
constexpr auto evictIdleAfter = 200ms;

const HelperReply missingBundleReply = HelperError::helper(10, "Missing bundled resource: lvs-daemon");

// The helper may hang up before it has read everything sent: on a message too large it
// answers after the header and closes. What it answered still counts.
void sendAllowingHangUp(const WireClient& client, std::string_view bytes) {
    try {
        client.sendBytes(bytes);
    } catch (const std::exception&) {
    }
}

// Runs `body` in a forked copy of this process and takes its return value as the exit
// status. The copy must only speak to the helper: no assertions, no other threads.
class ForkedCaller {
public:
    explicit ForkedCaller(const std::function<int()>& body) : pid_(::fork()) {
        if (pid_ == 0) {
            int status = 3;
            try {
                status = body();
            } catch (...) {
            }
            ::_exit(status);
        }
    }
    ForkedCaller(const ForkedCaller&) = delete;
    ForkedCaller& operator=(const ForkedCaller&) = delete;
    ~ForkedCaller() {
        if (!exitStatus()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status once it has ended, without waiting.
    std::optional<int> exitStatus() {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }

private:
    pid_t pid_;
    std::optional<int> status_;
};

// The helper's options for AddressSanitizer, when it is built with it: freed blocks are
// reused at once instead of being held back to catch late uses, so that its resident size
// shows what the helper keeps rather than the sanitizer's quarantine. Other builds ignore it.
std::string helperSanitizerOptions() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return (inherited != nullptr ? std::string(inherited) + ":" : std::string()) +
           "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_stack_use_after_return=0";
}

class HelperAbuseTest : public ::testing::Test, protected testing::HelperSandbox {
protected:
    void SetUp() override {
        const testing::EnvironmentOverride sanitizerOptions("ASAN_OPTIONS", helperSanitizerOptions());
        helper = std::make_unique<testing::ChildProcess>(
            LVS_PRIVILEGED_HELPER_FOR_TESTS,
            std::vector<std::string>{"--socket", socketPath.string(), "--root", root.string(),
                                     "--service-control-tool", serviceManager.tool().path().string(),
                                     "--authorizer", "allow-only-pid-for-tests:" + std::to_string(::getpid()),
                                     "--idle-timeout-ms", std::to_string(helperIdleTimeout.count()),
                                     "--transfer-timeout-ms", std::to_string(helperTransferTimeout.count()),
                                     "--evict-idle-after-ms", std::to_string(helperEvictIdleAfter.count()),
                                     "--subordinate-uids", subordinateUids.string()},
            temporary / "helper.log");
        // An installed service and a password file, so that there is something to damage.
        const WireClient client(socketPath);
        ASSERT_EQ(client.call(testing::installRequest(bundle)), HelperReply{}) << helperLog();
        ASSERT_EQ(client.call(testing::saveRequest("{\"passwordEnabled\":false}")), HelperReply{});
    }

    void TearDown() override {
        EXPECT_EQ(helper->waitForExit(0ms), std::nullopt) << "the helper died: " << helperLog();
    }

    std::string helperLog() const { return testing::readFile(temporary / "helper.log"); }

    // A request the helper authorizes and runs without changing anything: the install of a
    // bundle that does not exist.
    HelperWire::Request harmlessRequest() const { return testing::installRequest(temporary / "missing.app"); }

    // A harmless request whose encoding is exactly `size` bytes long.
    std::string harmlessRequestOfSize(std::size_t size) const {
        const std::string path = (temporary / "missing.app").string();
        const std::size_t shortest = HelperWire::encodeRequest(testing::installRequest(path)).value().size();
        return HelperWire::encodeRequest(testing::installRequest(path + std::string(size - shortest, 'x')))
            .value();
    }

    // Written before the helper starts; none unless a test writes them.
    fs::path subordinateUids = temporary / "subuid";
    std::chrono::milliseconds helperIdleTimeout = idleTimeout;
    std::chrono::milliseconds helperTransferTimeout = transferTimeout;
    std::chrono::milliseconds helperEvictIdleAfter = evictIdleAfter;
    std::unique_ptr<testing::ChildProcess> helper; // a member: stopped before the sandbox goes
};

TEST_F(HelperAbuseTest, ManyClientsAtOnceAreAllServedAndNoneHangs) {
    // Well over the 16 connections served at once and the 16 waiting in the backlog.
    constexpr int clients = 120;
    std::atomic<int> served = 0;
    std::atomic<int> failed = 0;
    {
        std::vector<std::jthread> threads;
        for (int number = 0; number < clients; ++number) {
            threads.emplace_back([&, number] {
                try {
                    const WireClient client(socketPath, 30s);
                    client.send(testing::saveRequest("client " + std::to_string(number)));
                    if (client.receive(30s) == testing::successReply) {
                        ++served;
                        return;
                    }
                } catch (const std::exception&) {
                }
                ++failed;
            });
        }
    }

    EXPECT_EQ(served, clients);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(testing::readFile(locations.apiAuthFile()).starts_with("client "))
        << "the last save is one client's whole document";
    std::cout << "clients at once: " << clients << ", served: " << served << ", refused or lost: " << failed
              << std::endl;
}

TEST_F(HelperAbuseTest, StalledClientsDoNotStopOthersBeingServed) {
    const std::string request = HelperWire::frame(HelperWire::encodeRequest(harmlessRequest()).value());
    // Fifteen of the sixteen places held: silent clients and clients stopped inside a frame.
    std::vector<std::unique_ptr<WireClient>> stalled;
    for (int number = 0; number < 15; ++number) {
        stalled.push_back(std::make_unique<WireClient>(socketPath));
        if (number % 2 == 1) {
            stalled.back()->sendBytes(request.substr(0, 2 + static_cast<std::size_t>(number)));
        }
    }
    const WireClient other(socketPath);
    EXPECT_EQ(other.call(harmlessRequest()), missingBundleReply);

    // All sixteen held, and more waiting behind: each is served, in the places of silent
    // clients or of those stopped inside a frame once their frame time runs out.
    stalled.push_back(std::make_unique<WireClient>(socketPath));
    std::vector<std::unique_ptr<WireClient>> waiting;
    for (int number = 0; number < 20; ++number) {
        waiting.push_back(std::make_unique<WireClient>(socketPath));
        waiting.back()->send(harmlessRequest());
    }
    for (const auto& client : waiting) {
        EXPECT_EQ(client->receive(idleTimeout * 4), missingBundleReply);
    }
    for (const auto& client : stalled) {
        EXPECT_TRUE(client->waitForClose(idleTimeout * 2)) << "a stalled client is dropped";
    }
}

// Idle connections that would outlast the whole test unless something ends them.
class HelperAbuseWithLongIdleTest : public HelperAbuseTest {
protected:
    HelperAbuseWithLongIdleTest() { helperIdleTimeout = 10min; }
};

TEST_F(HelperAbuseWithLongIdleTest, SilentClientsHoldingEveryPlaceMakeRoomOldestFirst) {
    std::vector<std::unique_ptr<WireClient>> silent;
    for (int number = 0; number < 16; ++number) {
        silent.push_back(std::make_unique<WireClient>(socketPath));
        // Accepted one by one, so that their idle times are ordered as they connected.
        EXPECT_FALSE(silent.back()->waitForClose(20ms));
    }

    // Newcomers stay connected, so each next one needs a place again.
    std::vector<std::unique_ptr<WireClient>> newcomers;
    for (std::size_t newcomer = 0; newcomer < 3; ++newcomer) {
        newcomers.push_back(std::make_unique<WireClient>(socketPath, 30s));
        EXPECT_EQ(newcomers.back()->call(harmlessRequest()), missingBundleReply);
        EXPECT_TRUE(silent[newcomer]->waitForClose(30s)) << "the one idle longest made room";
    }
    for (std::size_t later = 3; later < silent.size(); ++later) {
        EXPECT_FALSE(silent[later]->waitForClose(0ms))
            << "client " << later << " was not needed to make room";
    }
}

// Stalled connections that no time limit ends during the test.
class HelperAbuseWithLongTimeoutsTest : public HelperAbuseTest {
protected:
    HelperAbuseWithLongTimeoutsTest() {
        helperIdleTimeout = 10min;
        helperTransferTimeout = 10min;
    }
};

// A connection to the helper made before `deadline`, retrying while its backlog is full (a
// blocking connect would wait for as long as it stays full); nothing when it stayed full.
support::UniqueFd connectBefore(const fs::path& socketPath, std::chrono::steady_clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        support::UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return connection;
        }
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

// Opens up to `count` connections to the helper (silent, or one byte into a frame, in turn),
// keeping at it for a while when the backlog is full; returns their descriptors.
std::vector<support::UniqueFd> stalledConnections(const fs::path& socketPath, int count) {
    std::vector<support::UniqueFd> connections;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (static_cast<int>(connections.size()) < count) {
        support::UniqueFd connection = connectBefore(socketPath, deadline);
        if (!connection.valid()) {
            break;
        }
        if (connections.size() % 2 == 1) {
            ::send(connection.get(), "\0", 1, MSG_NOSIGNAL);
        }
        connections.push_back(std::move(connection));
    }
    return connections;
}

// The reply to `request` on a connection made within 30 s, read within 30 s.
std::optional<HelperReply> callWithin(const fs::path& socketPath, const HelperWire::Request& request) {
    const support::UniqueFd connection = connectBefore(socketPath, std::chrono::steady_clock::now() + 30s);
    const std::string framed = HelperWire::frame(HelperWire::encodeRequest(request).value());
    if (!connection.valid() || ::send(connection.get(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
                                   static_cast<ssize_t>(framed.size())) {
        return std::nullopt;
    }
    HelperWire::FrameReader reader;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{connection.get(), POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(connection.get(), buffer.data(), std::min(reader.wanted(), buffer.size()));
        if (got <= 0) {
            return std::nullopt;
        }
        const auto message = reader.append({buffer.data(), static_cast<std::size_t>(got)});
        if (message && *message) {
            const auto reply = HelperWire::decodeReply(**message);
            return reply ? std::optional(*reply) : std::nullopt;
        }
    }
    return std::nullopt;
}

// One local user's stalled connections once kept every other user's requests failing for
// minutes (the application gives up after 5 s). Each user now holds only a share of the places,
// connections are taken from the socket as they come, and other users are served first.
TEST_F(HelperAbuseWithLongTimeoutsTest, TwoHundredStalledConnectionsOfOneUserDoNotHoldUpAnotherUsersRequest) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    constexpr uid_t nobody = 65534;
    constexpr int stalledCount = 200;
    fs::permissions(temporary.path(), fs::perms(0711));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const support::UniqueFd readyToRead(ready[0]);
    ForkedCaller stalled([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            return 1;
        }
        const auto connections = stalledConnections(socketPath, stalledCount);
        const auto opened = static_cast<std::uint32_t>(connections.size());
        if (::write(ready[1], &opened, sizeof opened) != sizeof opened) {
            return 1;
        }
        ::pause(); // holding them until the test ends this process
        return 0;
    });
    ::close(ready[1]);
    std::uint32_t opened = 0;
    pollfd readable{readyToRead.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 60'000), 1);
    ASSERT_EQ(::read(readyToRead.get(), &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));

    const auto started = std::chrono::steady_clock::now();
    const auto reply = callWithin(socketPath, harmlessRequest());
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    EXPECT_EQ(opened, static_cast<std::uint32_t>(stalledCount))
        << "every connection was taken from the socket";
    EXPECT_EQ(reply, missingBundleReply);
    std::cout << stalledCount << " stalled connections of one user (" << opened
              << " connected): another user's request answered in " << waited.count() << " ms" << std::endl;
}

// A user holding a range of subordinate uids can connect as any of them. Counted as uids of
// their own, 600 of them once took every place and every waiting place, and a request of uid
// 0, the lowest, was the one dropped when the waiting overflowed (else it waited for the idle
// eviction, longer than the application waits).
class HelperAbuseWithSubordinateUidsTest : public HelperAbuseWithLongTimeoutsTest {
protected:
    static constexpr uid_t rangeOwner = 1000;
    static constexpr uid_t firstSubordinateUid = 100000;
    HelperAbuseWithSubordinateUidsTest() {
        helperEvictIdleAfter = 10min;
        testing::writeFile(subordinateUids, "someone-else:200000:65536\n" + std::to_string(rangeOwner) + ":" +
                                                std::to_string(firstSubordinateUid) + ":65536\n");
    }
};

TEST_F(HelperAbuseWithSubordinateUidsTest, SixHundredUidsOfOneRangeDoNotCrowdOutAnotherUsersRequest) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as other users";
    }
    constexpr int uidCount = 600;
    fs::permissions(temporary.path(), fs::perms(0711));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const support::UniqueFd readyToRead(ready[0]);
    // One process connecting as each uid of the range in turn (only its effective uid
    // changes), holding every connection silent.
    ForkedCaller crowd([&] {
        std::vector<support::UniqueFd> connections;
        for (int number = 0; number < uidCount; ++number) {
            if (::setresuid(static_cast<uid_t>(-1), firstSubordinateUid + static_cast<uid_t>(number),
                            static_cast<uid_t>(-1)) != 0) {
                return 1;
            }
            auto connection = connectBefore(socketPath, std::chrono::steady_clock::now() + 20s);
            if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) {
                return 1;
            }
            if (connection.valid()) {
                connections.push_back(std::move(connection));
            }
        }
        const auto opened = static_cast<std::uint32_t>(connections.size());
        if (::write(ready[1], &opened, sizeof opened) != sizeof opened) {
            return 1;
        }
        ::pause(); // holding them until the test ends this process
        return 0;
    });
    ::close(ready[1]);
    std::uint32_t opened = 0;
    pollfd readable{readyToRead.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 120'000), 1);
    ASSERT_EQ(::read(readyToRead.get(), &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    ASSERT_EQ(opened, static_cast<std::uint32_t>(uidCount));

    // The eviction of idle connections is long off (10 min of idleness): only a free place
    // serves this request, and it must find one.
    const WireClient other(socketPath, 30s);
    other.send(harmlessRequest());

    EXPECT_EQ(other.receive(30s), missingBundleReply) << helperLog();
}

TEST_F(HelperAbuseTest, AClientTricklingAFrameIsDroppedWhenTheFrameTimeRunsOutThoughBytesKeepComing) {
    const std::string request = HelperWire::frame(HelperWire::encodeRequest(harmlessRequest()).value());
    const WireClient trickling(socketPath);
    // Thirty bytes over three times the time a frame may take, each one well within it.
    bool dropped = false;
    for (std::size_t sent = 0; sent < 30 && !dropped; ++sent) {
        sendAllowingHangUp(trickling, std::string_view(request).substr(sent, 1));
        dropped = trickling.waitForClose(transferTimeout / 10);
    }

    EXPECT_TRUE(dropped) << "dropped while the bytes were still coming, the frame never complete";
}

TEST_F(HelperAbuseTest, FramesAtTheSizeLimitAreReadAndLargerOnesRefusedWithAReplyAndAClose) {
    constexpr std::size_t limit = HelperWire::maximumMessageSize;
    struct Case {
        std::string name;
        std::string bytes;
        std::int64_t code;
        std::string message; // empty: any text
        bool closes;
    };
    const std::vector<Case> cases{
        {"a request of exactly the limit", HelperWire::frame(harmlessRequestOfSize(limit)), 10,
         "Missing bundled resource: lvs-daemon", false},
        {"a message of exactly the limit that is not JSON", HelperWire::frame(std::string(limit, '[')), 50,
         "", false},
        {"an empty message", HelperWire::frame(""), 50, "", false},
        {"a request one byte over the limit", HelperWire::frame(harmlessRequestOfSize(limit + 1)), 50,
         "Message too large", true},
        {"the largest length a header can announce", std::string("\xff\xff\xff\xff{", 5), 50,
         "Message too large", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const WireClient client(socketPath);
        sendAllowingHangUp(client, testCase.bytes);
        const auto reply = client.receive(5s);
        ASSERT_TRUE(reply.has_value() && reply->has_value()) << "an error reply";
        EXPECT_EQ((*reply)->code, testCase.code) << (*reply)->message;
        if (!testCase.message.empty()) {
            EXPECT_EQ((*reply)->message, testCase.message);
        }
        if (testCase.closes) {
            EXPECT_TRUE(client.waitForClose(5s));
        } else {
            EXPECT_EQ(client.call(harmlessRequest()), missingBundleReply) << "the connection goes on";
        }
    }
}

// One connection's worth of abuse, chosen by `kind`; the client waits for the helper to answer
// or hang up. False when the helper did something else: a reply that is not an error about
// the message, or a connection left open.
bool abuseOnce(const fs::path& socketPath, int kind, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 512);
    auto randomBytes = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& each : bytes) {
            each = static_cast<char>(byte(random));
        }
        return bytes;
    };
    std::string bytes;
    switch (kind % 5) {
    case 0: // anything at all, header included
        bytes = randomBytes(1 + length(random));
        break;
    case 1: // a well-framed message of random bytes
        bytes = HelperWire::frame(randomBytes(length(random)));
        break;
    case 2: // a frame cut short by the hang-up
        bytes = HelperWire::frame(randomBytes(1 + length(random)));
        bytes.resize(bytes.size() / 2);
        break;
    case 3: // a whole message as large as allowed, not JSON
        bytes = HelperWire::frame(std::string(HelperWire::maximumMessageSize, '{'));
        break;
    default: // an announced length over the limit
        bytes = std::string("\x00\x01\x00\x01", 4) + randomBytes(length(random));
        break;
    }
    const WireClient client(socketPath);
    sendAllowingHangUp(client, bytes);
    ::shutdown(client.descriptor(), SHUT_WR);
    while (const auto reply = client.receive(5s)) {
        if (!*reply || (**reply).code != HelperErrorCode::invalidRequest) {
            return false;
        }
    }
    return client.waitForClose(5s);
}

TEST_F(HelperAbuseTest, RandomBytesAreAnsweredAsInvalidOrDroppedAndNothingRuns) {
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto invocations = serviceManager.tool().invocations().size();
    const auto tree = testing::snapshotTree(root, testing::TreeDetail::everything);

    for (int connection = 0; connection < 1000; ++connection) {
        ASSERT_TRUE(abuseOnce(socketPath, connection, random))
            << "connection " << connection << ", seed " << seed;
    }

    EXPECT_EQ(WireClient(socketPath).call(harmlessRequest()), missingBundleReply);
    EXPECT_EQ(serviceManager.tool().invocations().size(), invocations);
    EXPECT_EQ(testing::treeDifferences(tree, testing::snapshotTree(root, testing::TreeDetail::everything)),
              "");
}

TEST_F(HelperAbuseTest, ARefusedCallerRepeatingItsRequestsChangesNothingWhileAnAllowedOneIsServed) {
    const auto invocations = serviceManager.tool().invocations().size();
    const auto tree = testing::snapshotTree(root, testing::TreeDetail::everything);
    const std::vector<HelperWire::Request> requests{testing::uninstallRequest(),
                                                    testing::saveRequest("{\"passwordEnabled\":true}"),
                                                    testing::installRequest(bundle)};
    constexpr int refusedRequests = 600;

    // Half on one connection, half on a connection each.
    ForkedCaller refused([&] {
        const WireClient kept(socketPath);
        for (int number = 0; number < refusedRequests; ++number) {
            const auto& request = requests[static_cast<std::size_t>(number) % requests.size()];
            const HelperReply reply =
                number % 2 == 0 ? kept.call(request) : WireClient(socketPath).call(request);
            if (!reply || reply->code != HelperErrorCode::notAuthorized) {
                return 1;
            }
        }
        return 0;
    });
    const WireClient allowed(socketPath);
    int allowedServed = 0;
    while (!refused.exitStatus()) {
        ASSERT_EQ(allowed.call(harmlessRequest()), missingBundleReply);
        ++allowedServed;
    }

    EXPECT_EQ(refused.exitStatus(), 0) << "every refused request was answered with code 40";
    EXPECT_GT(allowedServed, 0);
    EXPECT_EQ(serviceManager.tool().invocations().size(), invocations);
    EXPECT_EQ(testing::treeDifferences(tree, testing::snapshotTree(root, testing::TreeDetail::everything)),
              "");
    std::cout << "refused requests: " << refusedRequests
              << ", allowed requests served meanwhile: " << allowedServed << std::endl;
}

TEST_F(HelperAbuseTest, MemoryStaysBoundedAcrossThousandsOfAbusiveConnections) {
    // Four clients at a time, so that the helper runs several connection threads at once.
    auto abuse = [&](int connections) {
        std::atomic<int> misbehaved = 0;
        std::vector<std::jthread> clients;
        for (int client = 0; client < 4; ++client) {
            clients.emplace_back([&, client] {
                std::mt19937 random(static_cast<unsigned>(client));
                for (int connection = client; connection < connections; connection += 4) {
                    if (!abuseOnce(socketPath, connection, random)) {
                        ++misbehaved;
                    }
                }
            });
        }
        clients.clear();
        return misbehaved.load();
    };
    // The first round settles the allocator's arenas and the cached thread stacks.
    ASSERT_EQ(abuse(400), 0);
    const auto before = testing::ProcessMemory::of(helper->pid());
    ASSERT_EQ(abuse(5000), 0);
    const auto after = testing::ProcessMemory::of(helper->pid());

    ASSERT_TRUE(before && after);
    std::cout << "helper VmRSS " << before->residentKiB << " KiB -> " << after->residentKiB << " KiB, VmHWM "
              << before->peakResidentKiB << " KiB -> " << after->peakResidentKiB
              << " KiB across 5000 abusive connections" << std::endl;
    // Holding on to one 64 KiB frame per connection would be over 300 MiB.
    EXPECT_LT(after->residentKiB, before->residentKiB + 32 * 1024);
    EXPECT_LT(after->peakResidentKiB, before->peakResidentKiB + 32 * 1024);
    EXPECT_EQ(WireClient(socketPath).call(harmlessRequest()), missingBundleReply);
}

} // namespace
} // namespace lumivane::privileged
