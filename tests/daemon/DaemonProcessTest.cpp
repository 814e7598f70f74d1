// The real lvs-daemon process on 127.0.0.1, with its logs and api-auth.json in temporary
// folders.

#include "DaemonTest.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "http/RawClient.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/support/AtomicFile.h"

#include <array>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumivane {
namespace {

using testing::daemonLog;
using testing::DaemonProcess;
using testing::linesContaining;
using testing::TemporaryDirectory;
using testing::waitUntil;

class DaemonProcessTest : public testing::DaemonTest {
protected:
    std::filesystem::path apiAuthFile() const { return config() / "api-auth.json"; }

    bool logContains(const std::string& fragment) const {
        return waitUntil([&] { return log().find(fragment) != std::string::npos; });
    }
};

TEST_F(DaemonProcessTest, AnswersBothEndpointsAndUnknownPathsWithTheirJSON) {
    const auto port = start();
    httplib::Client client("127.0.0.1", port);
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"GET", "/info/status", 200, R"({"status":true})"},
        {"GET", "/info/version", 200, R"({"version":"2.0.0"})"},
        {"GET", "/info/status?verbose=1", 200, R"({"status":true})"},
        {"GET", "/info/statusx", 404, R"({"error":"Not found","status":false})"},
        {"GET", "/index.html", 404, R"({"error":"Not found","status":false})"},
        {"POST", "/info/status", 405, R"({"error":"Method not allowed","status":false})"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.method + " " + example.path);
        const auto response =
            example.method == "GET" ? client.Get(example.path) : client.Post(example.path, "", "text/plain");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, example.status);
        EXPECT_EQ(response->body, example.body);
        EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");
    }
}

TEST_F(DaemonProcessTest, LogsItsStartEveryRequestAndItsOrderlyStop) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string signalName = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(signalName);
        std::filesystem::remove_all(logs());
        const auto port = start();
        {
            httplib::Client client("127.0.0.1", port);
            // Neither the query string nor any header reaches the log.
            const httplib::Headers secrets{{"Authorization", "Basic c2VjcmV0LWhlYWRlcg=="},
                                           {"X-API-Password", "secret-header"}};
            ASSERT_TRUE(client.Get("/info/status?password=secret-query", secrets));
            ASSERT_TRUE(client.Get("/info/version"));
            ASSERT_TRUE(client.Get("/missing\n[2025-01-01 00:00:00] forged"));
        }
        ASSERT_TRUE(waitUntil([&] { return linesContaining(log(), "\" ").size() == 3; })) << log();
        EXPECT_EQ(daemon->stop(signal), 0);

        const std::string text = log();
        const auto lines = linesContaining(text, "");
        ASSERT_EQ(lines.size(), 11u) << text;
        EXPECT_TRUE(lines[0].ends_with("] lvs-daemon 2.0.0 starting")) << lines[0];
        EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(\] TLS certificate (created|loaded); SHA-256 )"
                                                           R"(fingerprint ([0-9A-F]{2}:){31}[0-9A-F]{2}$)")))
            << lines[1];
        EXPECT_TRUE(lines[2].ends_with("] lvs-daemon 2.0.0 listening on 127.0.0.1:" + std::to_string(port)))
            << lines[2];
        EXPECT_TRUE(lines[3].ends_with("] lvs-daemon 2.0.0 listening for TLS on 127.0.0.1:" +
                                       std::to_string(daemon->tlsPort().value_or(0))))
            << lines[3];
        EXPECT_TRUE(lines[4].ends_with("] Local channel on " + (config() / "local.sock").string()))
            << lines[4];
        EXPECT_TRUE(lines[5].ends_with("] api-auth.json not found; API password protection disabled"))
            << lines[5];
        // Requests on separate connections are answered, and so logged, in any order.
        const std::regex request(R"re(\[[-0-9 :]{19}\] 127\.0\.0\.1:[0-9]+ ("GET .*" [0-9]{3}))re");
        std::multiset<std::string> requests;
        for (const auto& line : {lines[6], lines[7], lines[8]}) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, request)) << line;
            requests.insert(match[1]);
        }
        // The path is logged as sent, percent-encoded (a raw line feed cannot be in a request line).
        EXPECT_EQ(requests,
                  (std::multiset<std::string>{R"("GET /info/status" 200)", R"("GET /info/version" 200)",
                                              R"("GET /missing%0A[2025-01-01%2000:00:00]%20forged" 404)"}));
        EXPECT_TRUE(lines[9].ends_with("] Received " + signalName + "; stopping")) << lines[9];
        EXPECT_TRUE(lines[10].ends_with("] lvs-daemon stopped")) << lines[10];
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

TEST_F(DaemonProcessTest, ReloadsApiAuthJsonWhenItChangesAndKeepsServingWhateverItHolds) {
    const auto port = start();
    ASSERT_TRUE(logContains("api-auth.json not found; API password protection disabled"));
    httplib::Client client("127.0.0.1", port);

    const auto enabled = ApiAuthConfigWriter::makeConfig(true, "correct horse");
    ASSERT_TRUE(enabled);
    ASSERT_TRUE(ApiAuthConfigWriter::write(*enabled, apiAuthFile())); // an atomic replacement
    ASSERT_TRUE(logContains("api-auth.json loaded; API password protection enabled")) << log();
    EXPECT_EQ(linesContaining(log(), "api-auth.json changed; reloading").size(), 1u);

    struct Step {
        std::string what;
        std::function<void()> change;
        std::string expectedLine;
    };
    const std::vector<Step> steps{
        {"damaged JSON",
         [&] { ASSERT_TRUE(support::writeFileAtomically(apiAuthFile(), R"({"passwordEnabled":tru)", 0600)); },
         "api-auth.json is damaged (not one complete JSON document); API password protection stays on"},
        {"protection switched off",
         [&] { ASSERT_TRUE(ApiAuthConfigWriter::write(ApiAuthConfig::defaultConfig(), apiAuthFile())); },
         "api-auth.json loaded; API password protection disabled"},
        {"file removed", [&] { std::filesystem::remove(apiAuthFile()); },
         "api-auth.json not found; API password protection disabled"},
        // Unreadable whoever the daemon runs as: a folder where the file should be.
        {"folder in its place", [&] { std::filesystem::create_directory(apiAuthFile()); },
         "api-auth.json is damaged (not a regular file); API password protection stays on"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto before = linesContaining(log(), step.expectedLine).size();
        step.change();
        EXPECT_TRUE(waitUntil([&] { return linesContaining(log(), step.expectedLine).size() == before + 1; }))
            << log();
        const auto response = client.Get("/info/status");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, R"({"status":true})");
    }
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
}

TEST_F(DaemonProcessTest, ReadsApiAuthJsonAtStart) {
    const auto enabled = ApiAuthConfigWriter::makeConfig(true, "correct horse");
    ASSERT_TRUE(enabled);
    ASSERT_TRUE(ApiAuthConfigWriter::write(*enabled, apiAuthFile()));
    start();
    EXPECT_TRUE(logContains("api-auth.json loaded; API password protection enabled")) << log();
    EXPECT_TRUE(linesContaining(log(), "changed; reloading").empty());
}

TEST_F(DaemonProcessTest, ExitsWithAClearLogLineWhenThePortIsTaken) {
    const testing::ListeningSocket byAnotherProgram;
    DaemonProcess refused(logs(), config(),
                          {"--listen", "127.0.0.1", "--port", std::to_string(byAnotherProgram.port())});
    EXPECT_FALSE(refused.waitForListening());
    EXPECT_EQ(refused.waitForExit(), 1);
    const std::string expected = "Cannot listen on 127.0.0.1:" + std::to_string(byAnotherProgram.port()) +
                                 ": Address already in use; stopping";
    EXPECT_EQ(linesContaining(log(), expected).size(), 1u) << log();
}

TEST_F(DaemonProcessTest, ASecondDaemonCannotShareTheFirstOnesPort) {
    const auto port = start();
    DaemonProcess second(folder / "second-logs", config(),
                         {"--listen", "127.0.0.1", "--port", std::to_string(port)});
    EXPECT_FALSE(second.waitForListening());
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_EQ(linesContaining(daemonLog(folder / "second-logs"), "Address already in use; stopping").size(),
              1u);

    httplib::Client client("127.0.0.1", port);
    const auto response = client.Get("/info/version");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// Sends `request` as it stands on a new connection and gives the body of the answer.
std::string rawExchange(std::uint16_t port, const std::string& request) {
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string answer;
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(connection, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        const std::regex complete(R"(^HTTP/1\.1 [^]*?Content-Length: ([0-9]+)\r\n[^]*?\r\n\r\n)");
        std::array<char, 4096> buffer{};
        std::smatch head;
        while (!(std::regex_search(answer, head, complete) &&
                 answer.size() >= static_cast<std::size_t>(head.length(0)) + std::stoul(head[1].str()))) {
            const auto count = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                break;
            }
            answer.append(buffer.data(), static_cast<std::size_t>(count));
        }
        if (std::regex_search(answer, head, complete)) {
            answer.erase(0, static_cast<std::size_t>(head.length(0)));
        }
    }
    ::close(connection);
    return answer;
}

TEST_F(DaemonProcessTest, KeepsServingThroughAFloodFromOneClientAndCapsItsLogLines) {
    const auto port = start();
    constexpr int connections = 24;
    constexpr int requestsPerConnection = 150;
    // One request first, so that the client library's own statics are set up before threads
    // share them.
    ASSERT_TRUE(httplib::Client("127.0.0.1", port).Get("/info/status"));
    std::atomic<int> answered{0};
    std::vector<std::thread> flood;
    for (int index = 0; index < connections; ++index) {
        flood.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int request = 0; request < requestsPerConnection; ++request) {
                const auto response = client.Get("/info/status");
                if (response && response->status == 200) {
                    ++answered;
                }
            }
        });
    }
    // Garbage from the same client while the flood runs: each gets its own answer.
    constexpr int garbageRequests = 20;
    for (int index = 0; index < garbageRequests; ++index) {
        EXPECT_EQ(rawExchange(port, "NONSENSE\r\n\r\n"), R"({"error":"Bad request","status":false})");
    }
    for (auto& thread : flood) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), connections * requestsPerConnection);

    httplib::Client probe("127.0.0.1", port);
    const auto response = probe.Get("/info/version");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, R"({"version":"2.0.0"})");

    EXPECT_EQ(daemon->stop(SIGTERM), 0);
    // The client's first thousand requests have their lines, and none is torn or merged with
    // another; one line says the rest are left out, and at the stop one line says how many.
    const std::string text = log();
    const int requests = 1 + connections * requestsPerConnection + garbageRequests + 1;
    EXPECT_EQ(linesContaining(text, "] 127.0.0.1:").size(), 1000u);
    EXPECT_EQ(linesContaining(text,
                              "] Request lines of 127.0.0.1 are left out for the rest of the day (at most "
                              "1000 a day for one peer)")
                  .size(),
              1u)
        << text;
    EXPECT_EQ(linesContaining(text, "] " + std::to_string(requests - 1000) +
                                        " request lines of 127.0.0.1 left out on ")
                  .size(),
              1u)
        << text;
    const std::regex wellFormed(R"(\[[-0-9 :]{19}\] [^\[\]]+)");
    for (const auto& line : linesContaining(text, "")) {
        ASSERT_TRUE(line.empty() || std::regex_match(line, wellFormed)) << line;
    }
    EXPECT_TRUE(text.ends_with("] lvs-daemon stopped\n"));
}

} // namespace
} // namespace lumivane
