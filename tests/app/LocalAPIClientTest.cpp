/*
 * Tests LocalAPIClient's health probe against TinyHttpServer, a local HTTP server that answers
 * from a fixed table and records each path asked for. The probe asks for the status path first,
 * and asks for the version only after a valid status answer. Tests therefore check both the
 * APIHealth record and the recorded paths, which show the order and where the probe stopped.
 * Timeouts come from answers marked silent, and a refused connection comes from a port that was
 * bound and then released.
 */
#include "LocalAPIClient.h"

#include "QtPrinting.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace lumivane {
namespace {

using namespace std::chrono_literals;

// A small HTTP/1.1 server on 127.0.0.1 and a free port, run by the test's own event loop.
// Each path answers with a fixed status and body, or not at all; other paths get 404.
class TinyHttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool silent = false; // accept the request and never answer
    };

    // Port 0 lets the system choose a free port, which port() reads back afterwards. A failed
    // listen throws, so the test stops instead of probing a port nobody serves.
    explicit TinyHttpServer(std::map<QByteArray, Answer> answers) : answers_(std::move(answers)) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
        if (!server_.listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
    }

    int port() const { return server_.serverPort(); }
    const std::vector<QByteArray>& requestedPaths() const { return requestedPaths_; }

private:
    void accept() {
        // Loops until no connection is pending, since one newConnection signal may stand for
        // several. Each socket gets its own buffer, held by a shared pointer so it outlives each
        // readyRead call.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            // The socket is the context object, so this slot goes away with the socket.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                received->append(socket->readAll());
                const auto headerEnd = received->indexOf("\r\n\r\n");
                // Waits for more data until the blank line that ends the headers has arrived. A
                // request body is never waited for.
                if (headerEnd < 0) {
                    return;
                }
                // The path is the second space-separated word of the request line. For example,
                // "GET /info/status HTTP/1.1" gives "/info/status". A line with no space gives an
                // empty path.
                const QByteArray path = received->left(received->indexOf("\r\n")).split(' ').value(1);
                // Drops the handled headers so that a later request on the same connection is
                // parsed from its own start.
                received->remove(0, headerEnd + 4);
                requestedPaths_.push_back(path);
                answer(*socket, path);
            });
        }
    }

    void answer(QTcpSocket& socket, const QByteArray& path) {
        const auto found = answers_.find(path);
        // Paths missing from the table get a 404 with a JSON error body.
        const Answer answer =
            found != answers_.end() ? found->second : Answer{404, R"({"error":"no route"})"};
        // Nothing is written and the connection stays open, so only the client's timeout can end
        // the request.
        if (answer.silent) {
            return;
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
        // A 204 gets neither content headers nor a body. The response for {204, ""} ends right
        // after the blank line.
        if (answer.status != 204) {
            response += "Content-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(answer.body.size()) + "\r\n";
        }
        response += "\r\n";
        if (answer.status != 204) {
            response += answer.body;
        }
        // The connection is not closed after writing, so the client can only tell where the body
        // ends from Content-Length.
        socket.write(response);
    }

    QTcpServer server_;
    std::map<QByteArray, Answer> answers_;
    // Kept in arrival order, so tests can assert which requests the probe made and in what order.
    std::vector<QByteArray> requestedPaths_;
};

const QByteArray statusPath = "/info/status";
const QByteArray versionPath = "/info/version";
const TinyHttpServer::Answer goodStatus{200, R"({"status":true})"};

// Runs one probe with a 300 ms timeout and blocks in QCoro::waitFor. Meanwhile the event loop
// runs, so the server's slots answer the client's requests.
APIHealth probe(int port) {
    // The client is a temporary: the probe must not depend on it once started.
    auto task = LocalAPIClient(port, 300ms).health();
    return QCoro::waitFor(std::move(task));
}

APIHealth reachable(std::optional<QString> version) {
    return {.isReachable = true, .version = std::move(version), .errorMessage = std::nullopt};
}

APIHealth unreachable(QString why) {
    return {.isReachable = false, .version = std::nullopt, .errorMessage = why};
}

TEST(LocalAPIClientTest, HealthyDaemonReportsItsVersion) {
    TinyHttpServer server({{statusPath, goodStatus}, {versionPath, {200, R"({"version":"2.0.0"})"}}});
    EXPECT_EQ(probe(server.port()), reachable("2.0.0"));
    // The version is asked for only after the status succeeded.
    EXPECT_EQ(server.requestedPaths(), (std::vector<QByteArray>{statusPath, versionPath}));
}

TEST(LocalAPIClientTest, StatusOtherThan200IsAnHttpErrorAndStopsTheProbe) {
    for (const int status : {204, 401, 404, 500}) {
        TinyHttpServer server({{statusPath, {status, R"({"status":true})"}}});
        // Every status other than 200, including the bodyless 204, gives the same error. The
        // version is then never asked for.
        EXPECT_EQ(probe(server.port()), unreachable("HTTP error")) << status;
        EXPECT_EQ(server.requestedPaths(), std::vector<QByteArray>{statusPath}) << status;
    }
}

TEST(LocalAPIClientTest, StatusBodyMustBeAnObjectWithStatusTrue) {
    // The status member must be the JSON boolean true. A string, a number, null, a missing member,
    // a top-level array, a bare value, non-JSON and an empty body all fail in the same way.
    for (const QByteArray body : {R"({"status":false})", R"({"status":"true"})", R"({"status":1})",
                                  R"({"status":null})", R"({})", R"([true])", "true", "not json", ""}) {
        TinyHttpServer server({{statusPath, {200, body}}});
        EXPECT_EQ(probe(server.port()), unreachable("Invalid status response")) << body.toStdString();
        EXPECT_EQ(server.requestedPaths(), std::vector<QByteArray>{statusPath});
    }
}

TEST(LocalAPIClientTest, ExtraStatusMembersAreIgnored) {
    TinyHttpServer server(
        {{statusPath, {200, R"({"extra":1,"status":true})"}}, {versionPath, {200, R"({"version":"1.4"})"}}});
    EXPECT_EQ(probe(server.port()), reachable("1.4"));
}

// Once the status is good, a version answer that is not 200, or that lacks a string version
// member, still leaves the daemon reachable, just without a version.
TEST(LocalAPIClientTest, UnusableVersionAnswerStillCountsAsReachable) {
    const std::vector<TinyHttpServer::Answer> versionAnswers{{404, R"({"version":"2.0.0"})"},
                                                             {200, R"({"version":2})"},
                                                             {200, "not json"},
                                                             {200, R"(["2.0.0"])"},
                                                             {204, ""},
                                                             {500, R"({"version":"2.0.0"})"}};
    for (const auto& versionAnswer : versionAnswers) {
        TinyHttpServer server({{statusPath, goodStatus}, {versionPath, versionAnswer}});
        EXPECT_EQ(probe(server.port()), reachable(std::nullopt)) << versionAnswer.body.toStdString();
    }
}

// A silent status answer runs into the 300 ms timeout, and the error text comes from the transport
// rather than from a fixed string.
TEST(LocalAPIClientTest, StatusRequestThatTimesOutGivesTheTransportsDescription) {
    TinyHttpServer server({{statusPath, {.silent = true}}});
    const APIHealth health = probe(server.port());
    EXPECT_FALSE(health.isReachable);
    EXPECT_FALSE(health.version.has_value());
    ASSERT_TRUE(health.errorMessage.has_value());
    EXPECT_TRUE(health.errorMessage->contains("timed out", Qt::CaseInsensitive))
        << health.errorMessage->toStdString();
}

// Unlike an unusable version answer, a version request that times out makes the whole probe
// unreachable.
TEST(LocalAPIClientTest, VersionRequestThatTimesOutMakesTheDaemonUnreachable) {
    TinyHttpServer server({{statusPath, goodStatus}, {versionPath, {.silent = true}}});
    const APIHealth health = probe(server.port());
    EXPECT_FALSE(health.isReachable);
    EXPECT_FALSE(health.version.has_value());
    ASSERT_TRUE(health.errorMessage.has_value());
    EXPECT_TRUE(health.errorMessage->contains("timed out", Qt::CaseInsensitive))
        << health.errorMessage->toStdString();
}

TEST(LocalAPIClientTest, NothingListeningIsConnectionRefused) {
    int port = 0;
    {
        QTcpServer probeForFreePort;
        ASSERT_TRUE(probeForFreePort.listen(QHostAddress::LocalHost, 0));
        port = probeForFreePort.serverPort();
    }
    EXPECT_EQ(probe(port), unreachable("Connection refused"));
}

// Both probes are started before either is awaited. Waiting for the second one first shows that
// each coroutine keeps its own result and needs no temporary client once started.
TEST(LocalAPIClientTest, ProbesInFlightTogetherEachGetTheirOwnRecord) {
    TinyHttpServer healthy({{statusPath, goodStatus}, {versionPath, {200, R"({"version":"2.0.0"})"}}});
    TinyHttpServer failing({{statusPath, {500, ""}}});
    auto first = LocalAPIClient(healthy.port(), 300ms).health();
    auto second = LocalAPIClient(failing.port(), 300ms).health();
    EXPECT_EQ(QCoro::waitFor(std::move(second)), unreachable("HTTP error"));
    EXPECT_EQ(QCoro::waitFor(std::move(first)), reachable("2.0.0"));
}

// A default APIHealth is unreachable with no version and no message. An empty message still
// differs from no message.
TEST(APIHealthTest, EqualityComparesEveryField) {
    EXPECT_EQ(APIHealth{}, (APIHealth{false, std::nullopt, std::nullopt}));
    EXPECT_NE(reachable("1.0"), reachable("1.1"));
    EXPECT_NE(reachable("1.0"), reachable(std::nullopt));
    EXPECT_NE(unreachable("a"), unreachable("b"));
    EXPECT_NE(APIHealth{}, unreachable(""));
    EXPECT_EQ(reachable("1.0"), reachable("1.0"));
}

} // namespace
} // namespace lumivane
