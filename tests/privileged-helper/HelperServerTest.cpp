/*
 * Tests HelperServer in the test's own process. The fixture binds a ListeningSocket in a scratch
 * folder and runs server->run on a thread, with an eventfd as the stop signal. The server gets a
 * factory making one RecordingHelper per connection and a ScriptedAuthorizer. RecordingHelper
 * appends each call to a shared Journal and tracks how many run at once, while ScriptedAuthorizer
 * can refuse everyone or hold one caller until released. The tests check ordering within a
 * connection and that operations of different connections never overlap. They also check that slow
 * authorization and stalled, flooding, oversized or unreadable clients do not hold up others,
 * along with the connection limit, idle closing, exit-when-idle and stopping.
 */
#include "lumivane/privileged/HelperServer.h"

#include "HelperErrorPrinting.h"
#include "TemporaryDirectory.h"
#include "WireClient.h"
#include "lumivane/privileged/ListeningSocket.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>

namespace lumivane::privileged {
namespace {

using namespace std::chrono_literals;
using testing::WireClient;

// What the helpers the server made were asked to do, across all connections.
struct Journal {
    // Guards every field below, which the helpers and the test thread both read and write.
    std::mutex lock;
    std::vector<std::string> calls; // "<helper number> <operation> <argument>"
    // Also numbers the next helper, so numbers start at 1 in order of creation and show which
    // connection made a call.
    int helpersMade = 0;
    int running = 0;
    // The peak of running; a value of 1 shows that no two operations ever overlapped.
    int mostRunningAtOnce = 0;
    // How long each operation sleeps; it is set before start and read under the lock.
    std::chrono::milliseconds operationTime{0};
};

class RecordingHelper final : public HelperProtocol {
public:
    RecordingHelper(std::shared_ptr<Journal> journal, int number)
        : journal_(std::move(journal)), number_(number) {}
    HelperReply installService(const std::string& appBundlePath) override {
        return run("install " + appBundlePath);
    }
    HelperReply uninstallService() override { return run("uninstall"); }
    HelperReply saveApiAuth(const std::string& jsonData) override { return run("save " + jsonData); }

private:
    // The call is recorded and running raised under the lock, then the sleep happens outside it so
    // another helper could enter meanwhile; any overlap lifts mostRunningAtOnce above 1.
    HelperReply run(const std::string& call) {
        std::chrono::milliseconds operationTime;
        {
            std::scoped_lock lock(journal_->lock);
            journal_->calls.push_back(std::to_string(number_) + " " + call);
            journal_->mostRunningAtOnce = std::max(journal_->mostRunningAtOnce, ++journal_->running);
            operationTime = journal_->operationTime;
        }
        std::this_thread::sleep_for(operationTime);
        std::scoped_lock lock(journal_->lock);
        --journal_->running;
        // Every operation succeeds, so a reply differs from success only when the server answers
        // by itself.
        return std::nullopt;
    }

    std::shared_ptr<Journal> journal_;
    int number_;
};

// Allows or refuses everyone; when told to, holds the next caller until released, as a
// user taking their time over an authentication prompt would.
class ScriptedAuthorizer final : public CallerAuthorizer {
public:
    // Every caller is recorded first, so callers() also counts held and refused requests.
    std::expected<void, AuthorizationRefusal> authorize(const PeerCredentials& caller,
                                                        const AuthorizationQuestion&, int,
                                                        std::stop_token stop) const override {
        std::unique_lock lock(lock_);
        callers_.push_back(caller);
        // Only one caller is held for each holdNextCaller, because the caller that takes the flag
        // clears it.
        if (holdNext_) {
            holdNext_ = false;
            ++held_;
            // Wakes waitUntilHolding, which waits on the same condition variable for held_ to
            // rise.
            changed_.notify_all();
            // The stop_token overload returns when released or when stop is requested, so stopping
            // the server does not hang on a held caller.
            changed_.wait(lock, stop, [&] { return released_; });
            --held_;
            // A held caller woken by a stop is refused even when allow_ is set.
            if (stop.stop_requested()) {
                return std::unexpected(AuthorizationRefusal{"stopped while waiting"});
            }
        }
        if (!allow_) {
            return std::unexpected(AuthorizationRefusal{"Not authorized to manage Lumivane Server."});
        }
        return {};
    }

    void refuseEveryone() {
        std::scoped_lock lock(lock_);
        allow_ = false;
    }
    void holdNextCaller() {
        std::scoped_lock lock(lock_);
        holdNext_ = true;
        released_ = false;
    }
    void waitUntilHolding() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return held_ > 0; });
    }
    void release() {
        std::scoped_lock lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<PeerCredentials> callers() const {
        std::scoped_lock lock(lock_);
        return callers_;
    }

private:
    // Declared mutable because authorize is const; this lock covers every field of the class.
    mutable std::mutex lock_;
    mutable std::condition_variable_any changed_;
    mutable std::vector<PeerCredentials> callers_;
    bool allow_ = true;
    mutable bool holdNext_ = false;
    bool released_ = false;
    mutable int held_ = 0;
};

// Short limits make idle and stalling clients drop quickly: 3 s idle, 300 ms to finish a transfer,
// and up to 16 connections.
HelperServerOptions quickOptions() {
    return {.maximumConnections = 16, .limits = {.idleTimeout = 3s, .transferTimeout = 300ms}};
}

// A server on a socket in a scratch folder, served on a thread of the test.
class HelperServerTest : public ::testing::Test {
protected:
    // Stops and joins the serving thread in every test, even after an early return; stop does
    // nothing if the thread never started.
    ~HelperServerTest() override { stop(); }

    void start(HelperServerOptions options = quickOptions()) {
        // An ASSERT in a void method returns only from start, so a failed bind leaves the server
        // unset and the thread unstarted.
        auto bound = ListeningSocket::bind(socketPath);
        ASSERT_TRUE(bound.has_value()) << bound.error();
        listening.emplace(std::move(*bound));
        server = std::make_unique<HelperServer>(
            listening->descriptor(),
            [journal = journal] {
                std::scoped_lock lock(journal->lock);
                return std::make_unique<RecordingHelper>(journal, ++journal->helpersMade);
            },
            authorizer, options);
        serving = std::thread([this] {
            // run blocks until the eventfd is signalled or the server ends by itself; its result
            // is kept for stop to check.
            served = server->run(stopEvent.get());
            finished = true;
        });
    }

    // Asks the server to stop; true when run() returned within the time.
    bool stop(std::chrono::milliseconds within = 10s) {
        if (!serving.joinable()) {
            return true;
        }
        const std::uint64_t one = 1;
        // An eventfd write takes exactly eight bytes; adding 1 makes the descriptor readable,
        // which tells run to stop.
        EXPECT_EQ(::write(stopEvent.get(), &one, sizeof one), 8);
        const auto deadline = std::chrono::steady_clock::now() + within;
        // finished is polled rather than joined at once so that a run still going after within is
        // reported as false, although the join below still waits for it.
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        const bool stopped = finished;
        serving.join();
        // Both layers must hold a value, so a run that ends with an error_code fails the test.
        EXPECT_TRUE(served.has_value() && served->has_value()) << "run() ends without an error";
        return stopped;
    }

    std::vector<std::string> calls() {
        std::scoped_lock lock(journal->lock);
        return journal->calls;
    }

    testing::TemporaryDirectory temporary;
    std::filesystem::path socketPath = temporary / "helper.sock";
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<ScriptedAuthorizer> authorizer = std::make_shared<ScriptedAuthorizer>();
    std::optional<ListeningSocket> listening;
    support::UniqueFd stopEvent{::eventfd(0, EFD_CLOEXEC)};
    std::unique_ptr<HelperServer> server;
    std::thread serving;
    std::optional<std::expected<void, std::error_code>> served; // read only after the join
    // Atomic because the test thread polls it while the serving thread sets it.
    std::atomic<bool> finished = false;
};

TEST_F(HelperServerTest, AnswersAConnectionsRequestsInOrderWithOneHelperPerConnection) {
    start();
    const WireClient first(socketPath);
    // Sent all at once: each is read only after the one before has been answered.
    first.sendBytes(
        HelperWire::frame(HelperWire::encodeRequest(testing::installRequest("/Apps/A.app")).value()) +
        HelperWire::frame(HelperWire::encodeRequest(testing::saveRequest("{\"x\":1}")).value()) +
        HelperWire::frame(HelperWire::encodeRequest(testing::uninstallRequest()).value()));
    // All three replies are successes, and the journal below shows helper 1 made them in request
    // order.
    for (int reply = 0; reply < 3; ++reply) {
        EXPECT_EQ(first.receive(), testing::successReply);
    }
    const WireClient second(socketPath);
    EXPECT_EQ(second.call(testing::uninstallRequest()), HelperReply{});

    // The first connection's three calls all went to helper 1, while the second connection got a
    // new helper 2.
    EXPECT_EQ(calls(), (std::vector<std::string>{"1 install /Apps/A.app", "1 save {\"x\":1}", "1 uninstall",
                                                 "2 uninstall"}));
    const auto callers = authorizer->callers();
    // Authorization happens per request, not per connection: four requests led to four calls.
    ASSERT_EQ(callers.size(), 4u) << "every request is authorized";
    // The peer credentials come from the socket, so they match this test process.
    EXPECT_EQ(callers.front().pid, ::getpid());
    EXPECT_EQ(callers.front().uid, ::geteuid());
}

TEST_F(HelperServerTest, RunsOperationsOfDifferentConnectionsOneAtATime) {
    // 100 ms per operation is long enough that four clients arriving together would overlap if the
    // server let them.
    journal->operationTime = 100ms;
    start();
    std::vector<std::thread> clients;
    std::atomic<int> answered = 0;
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([&] {
            const WireClient connection(socketPath);
            if (connection.call(testing::uninstallRequest()) == HelperReply{}) {
                ++answered;
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }

    EXPECT_EQ(answered, 4);
    std::scoped_lock lock(journal->lock);
    // A peak of 1 shows that operations across connections run one at a time, while four helpers
    // show that each connection still had its own.
    EXPECT_EQ(journal->mostRunningAtOnce, 1);
    EXPECT_EQ(journal->helpersMade, 4);
}

TEST_F(HelperServerTest, AClientWaitingForItsAuthorizationHoldsUpNobodyElse) {
    start();
    // The first connection's request is held inside authorize, and waitUntilHolding makes sure it
    // is held before the second client connects.
    authorizer->holdNextCaller();
    const WireClient waiting(socketPath);
    waiting.send(testing::installRequest("/Apps/Waiting.app"));
    authorizer->waitUntilHolding();

    const WireClient other(socketPath);
    EXPECT_EQ(other.call(testing::uninstallRequest()), HelperReply{});
    // Only helper 2 ran while helper 1's request waited for authorization.
    EXPECT_EQ(calls(), std::vector<std::string>{"2 uninstall"});

    authorizer->release();
    // Once released, the held request runs on its own helper and is answered.
    EXPECT_EQ(waiting.receive(), testing::successReply);
    EXPECT_EQ(calls(), (std::vector<std::string>{"2 uninstall", "1 install /Apps/Waiting.app"}));
}

TEST_F(HelperServerTest, AClientStallingInTheMiddleOfAFrameIsDroppedWithoutHoldingUpOthers) {
    start();
    const WireClient stalling(socketPath);
    // Two of the four length-prefix bytes are sent and then nothing; the server drops the
    // connection instead of waiting for the rest.
    stalling.sendBytes(std::string("\0\0", 2));

    const WireClient other(socketPath);
    EXPECT_EQ(other.call(testing::uninstallRequest()), HelperReply{});
    EXPECT_TRUE(stalling.waitForClose(5s));
    // The stalling client's connection took helper 1, so the other's call is numbered 2.
    EXPECT_EQ(calls(), std::vector<std::string>{"2 uninstall"}) << "the stalled request never ran";
}

TEST_F(HelperServerTest, AClientFloodingRequestsWithoutReadingRepliesIsDroppedWithoutHoldingUpOthers) {
    start();
    const WireClient flooding(socketPath);
    const std::string request = HelperWire::frame(
        HelperWire::encodeRequest(testing::saveRequest(std::string(16 * 1024, 'x'))).value());
    // Write until the socket is full: the server reads a frame only after answering the last.
    std::size_t sent = 0;
    // MSG_DONTWAIT makes send return -1 rather than block once the buffers are full, which ends
    // the loop; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    while (true) {
        const ssize_t written =
            ::send(flooding.descriptor(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(written);
    }
    // More than one frame must have gone out, so the client is really ahead of the server's
    // replies.
    EXPECT_GT(sent, request.size());

    const WireClient other(socketPath);
    EXPECT_EQ(other.call(testing::uninstallRequest()), HelperReply{});
    // The client that never reads its replies is closed while the other is served.
    EXPECT_TRUE(flooding.waitForClose(10s));
}

TEST_F(HelperServerTest, AnOversizedFrameIsRefusedAndTheConnectionClosed) {
    start();
    const WireClient client(socketPath);
    // One more than the limit is written big-endian byte by byte, followed by the start of a body
    // the server does not wait for.
    const std::uint32_t tooLarge = HelperWire::maximumMessageSize + 1;
    client.sendBytes(
        std::string{static_cast<char>(tooLarge >> 24), static_cast<char>((tooLarge >> 16) & 0xff),
                    static_cast<char>((tooLarge >> 8) & 0xff), static_cast<char>(tooLarge & 0xff)} +
        "{\"method\":");

    // The size alone is refused with error 50 before the body arrives, and the connection is then
    // closed.
    EXPECT_EQ(client.receive(), HelperReply(HelperError::helper(50, "Message too large")));
    EXPECT_TRUE(client.waitForClose(5s));
    EXPECT_TRUE(calls().empty());
}

TEST_F(HelperServerTest, UnreadableRequestsAreAnsweredAndTheConnectionGoesOn) {
    start();
    const WireClient client(socketPath);
    client.sendBytes(HelperWire::frame("{\"method\":\"rebootServer\"}"));
    EXPECT_EQ(client.receive(), HelperReply(HelperError::helper(50, "Unknown method: rebootServer")));
    // A frame that is not JSON also gets code 50; only the code is checked.
    client.sendBytes(HelperWire::frame("not json"));
    const auto notJson = client.receive();
    ASSERT_TRUE(notJson.has_value() && notJson->has_value());
    EXPECT_EQ((*notJson)->code, 50);

    EXPECT_EQ(client.call(testing::uninstallRequest()), HelperReply{});
    // The unreadable requests made no calls, and the later uninstall went to helper 1, the
    // connection's own helper.
    EXPECT_EQ(calls(), std::vector<std::string>{"1 uninstall"});
}

TEST_F(HelperServerTest, AHangUpInTheMiddleOfAFrameRunsNothingAndTheNextClientIsServed) {
    start();
    {
        WireClient leaving(socketPath);
        const auto request =
            HelperWire::frame(HelperWire::encodeRequest(testing::uninstallRequest()).value());
        // Half a frame and then a close: the partial request is dropped without running.
        leaving.sendBytes(request.substr(0, request.size() / 2));
        leaving.close();
    }
    const WireClient next(socketPath);
    EXPECT_EQ(next.call(testing::installRequest("/Apps/B.app")), HelperReply{});
    // The leaving client's connection used helper 1, so the next one's helper is 2.
    EXPECT_EQ(calls(), std::vector<std::string>{"2 install /Apps/B.app"});
}

TEST_F(HelperServerTest, ARefusedCallerIsToldSoAndNothingRuns) {
    authorizer->refuseEveryone();
    start();
    const WireClient client(socketPath);

    // A refusal comes back as helper error 40 carrying the authorizer's message.
    EXPECT_EQ(client.call(testing::installRequest("/Apps/A.app")),
              HelperReply(HelperError::helper(40, "Not authorized to manage Lumivane Server.")));
    EXPECT_EQ(client.call(testing::saveRequest("{}")),
              HelperReply(HelperError::helper(40, "Not authorized to manage Lumivane Server.")));
    EXPECT_TRUE(calls().empty());
}

TEST_F(HelperServerTest, ClientsBeyondTheConnectionLimitWaitForAFreeSlot) {
    auto options = quickOptions();
    // With one connection allowed, a second client can connect and send but gets no reply while
    // the first stays open.
    options.maximumConnections = 1;
    start(options);
    WireClient first(socketPath);
    ASSERT_EQ(first.call(testing::uninstallRequest()), HelperReply{});

    const WireClient second(socketPath);
    second.send(testing::installRequest("/Apps/Second.app"));
    EXPECT_EQ(second.receive(300ms), std::nullopt) << "waits for a place";

    // Closing the first frees the slot, and the waiting request is then read and answered.
    first.close();
    EXPECT_EQ(second.receive(), testing::successReply);
}

TEST_F(HelperServerTest, AnIdleConnectionIsClosed) {
    auto options = quickOptions();
    // The idle timeout is 200 ms, and after its one request the client sends nothing, so the
    // server closes it.
    options.limits.idleTimeout = 200ms;
    start(options);
    const WireClient idle(socketPath);
    ASSERT_EQ(idle.call(testing::uninstallRequest()), HelperReply{});

    EXPECT_TRUE(idle.waitForClose(5s));
}

TEST_F(HelperServerTest, AServerToldToExitWhenIdleEndsOnlyOnceItsLastConnectionHasGone) {
    auto options = quickOptions();
    // The 300 ms are counted from the moment no connection is left, so a client idle for 600 ms
    // still keeps the server running.
    options.exitWhenIdleFor = 300ms;
    start(options);
    {
        // While a client stays connected, however long, the server serves on.
        const WireClient client(socketPath);
        ASSERT_EQ(client.call(testing::uninstallRequest()), HelperReply{});
        std::this_thread::sleep_for(600ms);
        EXPECT_FALSE(finished);
        ASSERT_EQ(client.call(testing::uninstallRequest()), HelperReply{});
    }
    // finished is polled because stop is not called here; the destructor's stop then only joins.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(finished) << "the idle server ended by itself";
}

TEST_F(HelperServerTest, StoppingEndsEveryConnectionEvenOneWaitingForAuthorization) {
    start();
    // One connection is idle and one is held in authorization, and stopping must close both.
    const WireClient idle(socketPath);
    authorizer->holdNextCaller();
    const WireClient waiting(socketPath);
    waiting.send(testing::uninstallRequest());
    authorizer->waitUntilHolding();

    // Stopping within 5 s shows that run did not wait on the held authorization, which is woken
    // through its stop token.
    EXPECT_TRUE(stop(5s));
    EXPECT_TRUE(idle.waitForClose(1s));
    EXPECT_TRUE(waiting.waitForClose(1s));
    // The held uninstall never ran, because the authorizer refuses a caller that was stopped while
    // waiting.
    EXPECT_TRUE(calls().empty());
}

} // namespace
} // namespace lumivane::privileged
