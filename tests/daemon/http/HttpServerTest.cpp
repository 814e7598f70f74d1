// The server in this process, with handlers that answer later from threads of their own.

#include "lumivane/daemon/http/HttpServer.h"

#include "RawClient.h"
#include "WaitUntil.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace lumivane::daemon::http {
namespace {

using testing::RawConnection;
using testing::waitUntil;

// Answers every request on a worker thread of its own, in the order they came, each after a
// pause that varies, and counts how many requests of one connection it held at once.
class LateHandler : public RequestHandler {
public:
    // The worker starts here and runs work() at once; worker_ is declared last, so the lock, the
    // queues and the flags it uses are already built when it starts.
    LateHandler() : worker_([this] { work(); }) {}
    ~LateHandler() override {
        {
            // stopping_ is set under the lock so the worker's wait predicate cannot miss it; join
            // then waits for any answer the worker is giving, and requests still queued stay
            // unanswered.
            const std::lock_guard guard(lock);
            stopping_ = true;
        }
        wakeUp_.notify_all();
        worker_.join();
    }

    void handle(HttpRequest request, Responder respond) override {
        const std::lock_guard guard(lock);
        const int held = ++heldByConnection_[request.peerPort];
        mostHeldAtOnce_ = std::max(mostHeldAtOnce_, held);
        // In held mode a request is parked in held_, which the worker never reads, so it waits for
        // releaseHeld.
        if (!holdAnswers_) {
            queue_.push_back({std::move(request), std::move(respond)});
        } else {
            held_.push_back({std::move(request), std::move(respond)});
        }
        wakeUp_.notify_all();
    }

    int mostHeldAtOnce() {
        const std::lock_guard guard(lock);
        return mostHeldAtOnce_;
    }
    void holdAnswers() {
        const std::lock_guard guard(lock);
        holdAnswers_ = true;
    }
    std::size_t heldCount() {
        const std::lock_guard guard(lock);
        return held_.size();
    }
    // Answers the held requests now, on this thread; twice each, to show the second is dropped.
    void releaseHeld() {
        // The held requests are swapped out under the lock and answered after it is let go,
        // because answerTo takes the same non-recursive mutex and would deadlock if called with it
        // held.
        std::deque<Pending> held;
        {
            const std::lock_guard guard(lock);
            held.swap(held_);
        }
        for (auto& pending : held) {
            pending.respond(answerTo(pending.request));
            pending.respond(answerTo(pending.request));
        }
    }

private:
    struct Pending {
        HttpRequest request;
        Responder respond;
    };

    // Builds "target, space, body": POST /3 with body "3" gives "/3 3", and GET /other with no
    // body gives "/other ". The count drops before respond is called, so it is already lower when
    // the server may pass on the next request.
    HttpResponse answerTo(const HttpRequest& request) {
        HttpResponse response;
        response.body = request.target + " " + request.body;
        response.contentType = "text/plain";
        response.action = "echo";
        {
            const std::lock_guard guard(lock);
            --heldByConnection_[request.peerPort];
        }
        return response;
    }

    // round counts the answers this worker has given and sets each one's pause.
    void work() {
        int round = 0;
        std::unique_lock guard(lock);
        for (;;) {
            // Wakes on stop or on a queued request; stopping wins even while requests are queued.
            wakeUp_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            Pending pending = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked for the pause and the answer, so handle() can queue more and the test's
            // accessors do not wait on it.
            guard.unlock();
            // The pause is (++round % 3) * 20 ms: 20, 40, 0, 20, and so on, so answers come after
            // varying delays.
            std::this_thread::sleep_for(std::chrono::milliseconds(++round % 3 * 20));
            pending.respond(answerTo(pending.request));
            // Locked again before the next wait, as the wait requires.
            guard.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wakeUp_;
    std::deque<Pending> queue_;
    std::deque<Pending> held_;
    // Per peer port, the requests handed to handle() whose answer has not yet been built.
    std::map<std::uint16_t, int> heldByConnection_;
    int mostHeldAtOnce_ = 0;
    bool holdAnswers_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, read back from the endpoint.
        const auto endpoint = server.listen("127.0.0.1", 0);
        ASSERT_TRUE(endpoint) << endpoint.error().message();
        port = endpoint->port;
        // run() blocks until the server stops, so it runs on its own thread; served keeps what it
        // returned.
        serving = std::thread([this] { served = server.run(); });
    }
    void TearDown() override {
        server.stop();
        serving.join();
    }

    std::vector<std::string> logged() {
        const std::lock_guard guard(logLock);
        return log;
    }

    // handler, logLock and log come before server, so they exist when the server is built and are
    // destroyed only after it.
    LateHandler handler;
    std::mutex logLock;
    std::vector<std::string> log;
    // The logger is called from the server's threads, so log is guarded by logLock.
    HttpServer server{handler, [this](const RequestLogEntry& entry) {
                          const std::lock_guard guard(logLock);
                          log.push_back(requestLogLine(entry));
                      }};
    std::uint16_t port = 0;
    std::thread serving;
    bool served = false;
};

TEST_F(HttpServerTest, PipelinedRequestsAreHandedOverOneAtATimeAndAnsweredInOrder) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.connected());
    std::string requests;
    // Six POSTs, each with a one-byte body equal to its index, so answer i must read "/i i".
    for (int index = 0; index < 6; ++index) {
        requests += "POST /" + std::to_string(index) + " HTTP/1.1\r\nContent-Length: 1\r\n\r\n" +
                    std::to_string(index);
    }
    // Two connections at once, so that answers of one cannot be mistaken for the other's.
    RawConnection other(port);
    // All six leave in one write, so they reach the server pipelined.
    ASSERT_TRUE(connection.send(requests));
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\n\r\n"));
    const auto answers = connection.readAnswers(6);
    ASSERT_EQ(answers.size(), 6u);
    for (int index = 0; index < 6; ++index) {
        EXPECT_EQ(answers[static_cast<std::size_t>(index)].status, 200);
        EXPECT_EQ(answers[static_cast<std::size_t>(index)].body,
                  "/" + std::to_string(index) + " " + std::to_string(index));
    }
    const auto otherAnswer = other.readAnswers(1);
    ASSERT_EQ(otherAnswer.size(), 1u);
    EXPECT_EQ(otherAnswer[0].body, "/other ");
    // A peak of 1 shows the server passed each pipelined request to the handler only after the one
    // before it was answered.
    EXPECT_EQ(handler.mostHeldAtOnce(), 1);
    // Six answers on the first connection plus one on the other give 7 log lines; the wait is
    // there because the lines need not be written yet when the answers are read.
    ASSERT_TRUE(waitUntil([&] { return logged().size() == 7; }));
    const auto lines = logged();
    // Each line ends with the status and the handler's action "echo".
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("\" 200 echo"); }),
              7);
}

TEST_F(HttpServerTest, AnAnswerGivenTwiceIsWrittenOnceAndAStopWaitsForTheAnswerInProgress) {
    // From here on, requests are parked until releaseHeld.
    handler.holdAnswers();
    RawConnection connection(port);
    ASSERT_TRUE(connection.send("GET /held HTTP/1.1\r\n\r\nGET /never HTTP/1.1\r\n\r\n"));
    // Only /held arrives; /never stays unhanded while /held has no answer.
    ASSERT_TRUE(waitUntil([&] { return handler.heldCount() == 1; }));
    server.stop();
    // Idle connections close at the stop; the one with a request at the handler waits.
    RawConnection late(port);
    // A connection made after the stop is either refused or closed without an answer.
    EXPECT_TRUE(!late.connected() || late.waitForClose());
    // Each held request is answered twice; the second answer must be dropped.
    handler.releaseHeld();
    const auto answers = connection.readAnswers(2);
    // Asking for two answers but getting one shows /never was never answered and the duplicate
    // never written; readAnswers returns early when the server closes.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "/held ");
    // The answer written during the stop tells the client the connection ends.
    EXPECT_NE(answers[0].head.find("\r\nConnection: close"), std::string::npos) << answers[0].head;
    EXPECT_TRUE(connection.waitForClose());
    // run() returns once the connection with the answer in progress is done.
    serving.join();
    EXPECT_TRUE(served);
    // TearDown joins serving again, so it is given a thread that is still joinable.
    serving = std::thread([] {});
}

} // namespace
} // namespace lumivane::daemon::http
