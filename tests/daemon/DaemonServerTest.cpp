// The real lvs-daemon's server under clients that misbehave, over TLS, and started the way
// systemd starts it: with its sockets passed in and a notification socket to report to.

#include "DaemonTest.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "http/RawClient.h"

#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace lumivane {
namespace {

using testing::DaemonProcess;
using testing::DaemonStart;
using testing::linesContaining;
using testing::ListeningSocket;
using testing::RawAnswer;
using testing::RawConnection;
using testing::waitUntil;

const std::string statusRequest = "GET /info/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

using DaemonServerTest = testing::DaemonTest;

TEST_F(DaemonServerTest, SlowSilentOversizedAndNumerousClientsElsewhereDoNotStopAnswersToLoopback) {
    const auto port = start();
    std::atomic<bool> done{false};
    std::vector<std::thread> abusers;

    // 64 silent connections from one address, and 160 more from another, past its cap.
    std::vector<RawConnection> silent;
    for (int index = 0; index < 64; ++index) {
        silent.emplace_back(port, "127.0.0.2");
    }
    std::vector<RawConnection> numerous;
    for (int index = 0; index < 160; ++index) {
        numerous.emplace_back(port, "127.0.0.3");
    }
    // 64 connections sending a header one byte at a time.
    abusers.emplace_back([&] {
        std::vector<RawConnection> slow;
        for (int index = 0; index < 64; ++index) {
            slow.emplace_back(port, "127.0.0.4");
        }
        const std::string header = "GET /info/status HTTP/1.1\r\nX-Slow: " + std::string(100000, 'a');
        for (std::size_t position = 0; !done && position < header.size(); ++position) {
            for (auto& connection : slow) {
                connection.send(header.substr(position, 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Clients announcing huge bodies and sending them as fast as they can.
    std::atomic<int> refusedFromTheHeader{0};
    abusers.emplace_back([&] {
        const std::string chunk(64 * 1024, 'x');
        while (!done) {
            RawConnection oversized(port, "127.0.0.5");
            oversized.send("POST /info/status HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n");
            for (int index = 0; index < 16 && oversized.send(chunk); ++index) {
            }
            const auto answers = oversized.readAnswers(1, std::chrono::seconds(5));
            if (!answers.empty() && answers[0].status == 413) {
                ++refusedFromTheHeader;
            }
        }
    });

    // The peer past its cap keeps only its newest connections.
    std::vector<bool> closed(numerous.size(), false);
    const auto closedByTheServer = [&] {
        for (std::size_t index = 0; index < numerous.size(); ++index) {
            closed[index] = closed[index] || numerous[index].waitForClose(std::chrono::milliseconds(0));
        }
        return std::count(closed.begin(), closed.end(), true);
    };
    EXPECT_TRUE(waitUntil([&] { return closedByTheServer() >= 160 - 64; })) << closedByTheServer();

    // Meanwhile loopback gets every answer, each on a new connection and on one kept alive.
    // The bound only keeps a broken build from hanging; nothing is measured.
    RawConnection keptAlive(port);
    int answered = 0;
    for (int index = 0; index < 50; ++index) {
        const auto fresh = testing::exchangeOnce(port, statusRequest, std::chrono::seconds(10));
        answered += fresh && fresh->status == 200 && fresh->body == R"({"status":true})" ? 1 : 0;
        keptAlive.send(statusRequest);
        const auto again = keptAlive.readAnswers(1, std::chrono::seconds(10));
        answered += again.size() == 1 && again[0].status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 100);
    EXPECT_TRUE(waitUntil([&] { return refusedFromTheHeader.load() >= 2; }));
    done = true;
    for (auto& thread : abusers) {
        thread.join();
    }
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
    EXPECT_GE(linesContaining(log(), "127.0.0.5:").size(), 2u);
    EXPECT_FALSE(linesContaining(log(), "\"POST /info/status\" 413").empty()) << log();
}

TEST_F(DaemonServerTest, PipelinedRequestsInOneWriteAreAnsweredInOrder) {
    const auto port = start();
    RawConnection connection(port);
    ASSERT_TRUE(connection.send("GET /info/version HTTP/1.1\r\n\r\n"
                                "GET /nowhere HTTP/1.1\r\n\r\n"
                                "GET /info/status?x=1 HTTP/1.1\r\n\r\n"
                                "NONSENSE\r\n\r\n"
                                "GET /info/status HTTP/1.1\r\n\r\n"));
    const auto answers = connection.readAnswers(5);
    ASSERT_EQ(answers.size(), 4u); // nothing is read past the malformed request
    EXPECT_EQ(answers[0].body, R"({"version":"2.0.0"})");
    EXPECT_EQ(answers[1].status, 404);
    EXPECT_EQ(answers[1].body, R"({"error":"Not found","status":false})");
    EXPECT_EQ(answers[2].body, R"({"status":true})");
    EXPECT_EQ(answers[3].status, 400);
    EXPECT_EQ(answers[3].body, R"({"error":"Bad request","status":false})");
    EXPECT_NE(answers[3].head.find("\r\nConnection: close"), std::string::npos);
    EXPECT_TRUE(connection.waitForClose());
}

TEST_F(DaemonServerTest, AnOversizedBodyIsRefusedFromItsHeaderBeforeAnyOfItIsSent) {
    const auto port = start();
    struct Case {
        std::string what;
        std::string request;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"announced", "PUT /info/status HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n", 413,
         R"({"error":"Payload too large","status":false})"},
        {"chunked",
         "PUT /info/status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20000\r\n" + std::string(70000, 'x'),
         413, R"({"error":"Payload too large","status":false})"},
        {"header", "GET /info/status HTTP/1.1\r\nX-Big: " + std::string(9000, 'x') + "\r\n\r\n", 431,
         R"({"error":"Request header fields too large","status":false})"},
        {"waiting to be told to go on",
         "PUT /info/status HTTP/1.1\r\nContent-Length: 1073741824\r\nExpect: 100-continue\r\n\r\n", 413,
         R"({"error":"Payload too large","status":false})"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        RawConnection connection(port);
        ASSERT_TRUE(connection.send(example.request));
        const auto answers = connection.readAnswers(1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, example.status);
        EXPECT_EQ(answers[0].body, example.body);
        EXPECT_TRUE(connection.waitForClose());
    }
    // A body within the limit that waits for "100 Continue" gets it, then its answer.
    RawConnection polite(port);
    ASSERT_TRUE(
        polite.send("POST /info/status HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    auto interim = polite.readAnswers(1);
    ASSERT_EQ(interim.size(), 1u);
    EXPECT_EQ(interim[0].status, 100);
    ASSERT_TRUE(polite.send("{}"));
    const auto answer = polite.readAnswers(1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].status, 405); // GET is the only method of /info/status
}

TEST_F(DaemonServerTest, DeadlinesEndSilentConnectionsAndStalledRequestsButNotIdleKeepAlive) {
    const auto port =
        start({.arguments = {"--listen", "127.0.0.1", "--port", "0", "--request-timeout", "1"}});
    RawConnection keptAlive(port);
    ASSERT_TRUE(keptAlive.send(statusRequest));
    ASSERT_EQ(keptAlive.readAnswers(1).size(), 1u);

    RawConnection silent(port);
    RawConnection slowHeader(port);
    ASSERT_TRUE(slowHeader.send("GET /info/status HTTP/1.1\r\nHost: "));
    RawConnection slowBody(port);
    ASSERT_TRUE(slowBody.send("POST /info/status HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    // A header that keeps coming, a byte at a time, until the deadline cuts it off.
    std::atomic<bool> cutOff{false};
    std::thread trickle([&] {
        RawConnection trickling(port);
        trickling.send("GET /info/status HTTP/1.1\r\nX-Trickle: ");
        while (trickling.send("a") && !cutOff) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto answers = trickling.readAnswers(1);
        EXPECT_TRUE(answers.size() == 1 && answers[0].status == 408);
        cutOff = true;
    });

    EXPECT_TRUE(silent.waitForClose());
    const auto header = slowHeader.readAnswers(1);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].status, 408);
    EXPECT_EQ(header[0].body, R"({"error":"Request timeout","status":false})");
    EXPECT_TRUE(slowHeader.waitForClose());
    const auto body = slowBody.readAnswers(1);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].status, 408);

    EXPECT_TRUE(waitUntil([&] { return cutOff.load(); }));
    cutOff = true;
    trickle.join();

    // Past the request deadline, the keep-alive connection still serves its next request.
    ASSERT_TRUE(keptAlive.send(statusRequest));
    const auto again = keptAlive.readAnswers(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].status, 200);
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
    EXPECT_EQ(linesContaining(log(), "\"POST /info/status\" 408").size(), 1u) << log();
}

// A TLS exchange with OpenSSL: the served certificate's SHA-256 fingerprint and the answer.
struct TlsExchange {
    bool handshake = false;
    std::string fingerprint;
    std::string answer;
};

// `configure` narrows what the client offers.
TlsExchange exchangeOverTls(std::uint16_t port, const std::string& request,
                            const std::function<void(SSL_CTX*)>& configure = {}) {
    TlsExchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (configure) {
        configure(context);
    }
    SSL* ssl = SSL_new(context);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        result.handshake = true;
        if (X509* certificate = SSL_get1_peer_certificate(ssl)) {
            std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
            unsigned int length = 0;
            X509_digest(certificate, EVP_sha256(), digest.data(), &length);
            for (unsigned int index = 0; index < length; ++index) {
                char hex[4];
                std::snprintf(hex, sizeof(hex), index == 0 ? "%02X" : ":%02X", digest[index]);
                result.fingerprint += hex;
            }
            X509_free(certificate);
        }
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        for (int count; (count = SSL_read(ssl, buffer, sizeof(buffer))) > 0;) {
            result.answer.append(buffer, static_cast<std::size_t>(count));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
    return result;
}

TEST_F(DaemonServerTest, ServesTheSameApiOverTlsWithACertificateKeptAcrossRestarts) {
    start();
    ASSERT_TRUE(daemon->tlsPort());
    const std::string request = "GET /info/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const auto first = exchangeOverTls(*daemon->tlsPort(), request);
    EXPECT_TRUE(first.answer.starts_with("HTTP/1.1 200 OK\r\n")) << first.answer;
    EXPECT_TRUE(first.answer.ends_with(R"({"version":"2.0.0"})")) << first.answer;
    const std::string published = testing::readFile(config() / "tls-fingerprint.txt");
    EXPECT_EQ(published, first.fingerprint + "\n");
    struct stat key {};
    ASSERT_EQ(::stat((config() / "tls-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    EXPECT_EQ(key.st_uid, ::geteuid());
    EXPECT_EQ(
        linesContaining(log(), "TLS certificate created; SHA-256 fingerprint " + first.fingerprint).size(),
        1u);
    EXPECT_EQ(daemon->stop(SIGTERM), 0);

    start();
    const auto second = exchangeOverTls(*daemon->tlsPort(), request);
    EXPECT_EQ(second.fingerprint, first.fingerprint);
    EXPECT_EQ(
        linesContaining(log(), "TLS certificate loaded; SHA-256 fingerprint " + first.fingerprint).size(),
        1u);
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
    EXPECT_EQ(linesContaining(log(), "\"GET /info/version\" 200").size(), 2u);
}

TEST_F(DaemonServerTest, TlsOneTwoOffersAuthenticatedEncryptionOnly) {
    start();
    ASSERT_TRUE(daemon->tlsPort());
    const std::string request = "GET /info/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const auto offering = [](const char* suites) {
        return [suites](SSL_CTX* context) {
            SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
            ASSERT_EQ(SSL_CTX_set_cipher_list(context, suites), 1) << suites;
        };
    };
    const auto cbc = exchangeOverTls(*daemon->tlsPort(), request,
                                     offering("ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:"
                                              "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384"));
    EXPECT_FALSE(cbc.handshake);
    EXPECT_EQ(cbc.answer, "");
    for (const char* aead : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                             "ECDHE-ECDSA-CHACHA20-POLY1305"}) {
        const auto exchange = exchangeOverTls(*daemon->tlsPort(), request, offering(aead));
        EXPECT_TRUE(exchange.answer.starts_with("HTTP/1.1 200 OK\r\n")) << aead;
    }
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
}

TEST_F(DaemonServerTest, NoSocketOfTheDaemonWouldPassToAProgramItStarts) {
    const auto port = start();
    RawConnection client(port);
    ASSERT_TRUE(client.send(statusRequest));
    ASSERT_EQ(client.readAnswers(1).size(), 1U);
    // The listening sockets, plain and TLS, the client's connection and the local channel's.
    const std::filesystem::path process = "/proc/" + std::to_string(daemon->pid());
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
        std::error_code error;
        if (!std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) {
            continue;
        }
        ++sockets;
        const std::string info = testing::readFile(process / "fdinfo" / entry.path().filename());
        const auto flags = info.find("flags:");
        ASSERT_NE(flags, std::string::npos) << info;
        EXPECT_NE(std::stoul(info.substr(flags + 6), nullptr, 8) & O_CLOEXEC, 0U)
            << "descriptor " << entry.path().filename() << " stays open across exec";
    }
    EXPECT_GE(sockets, 3);
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
}

// A datagram socket standing in for systemd's notification socket.
class NotificationSocket {
public:
    explicit NotificationSocket(const std::filesystem::path& path)
        : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("cannot bind the notification socket");
        }
    }
    ~NotificationSocket() { ::close(fd_); }
    std::string environment() const { return "NOTIFY_SOCKET=" + path_.string(); }

    // The next message, or nothing within the timeout (which only keeps a broken build from hanging).
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        timeval wait{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                     .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        char buffer[4096];
        const ssize_t count = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (count < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(count));
    }

private:
    std::filesystem::path path_;
    int fd_;
};

TEST_F(DaemonServerTest, ServesTheSocketsSystemdPassesAndReportsReadyOnceItServes) {
    const ListeningSocket http;
    const ListeningSocket tls;
    NotificationSocket notifications(folder / "notify");
    const auto port = start({.arguments = {},
                             .environment = {notifications.environment()},
                             .listeningSockets = {{http.fd(), "http"}, {tls.fd(), "tls"}}});
    EXPECT_EQ(port, http.port());
    EXPECT_EQ(daemon->tlsPort(), tls.port());

    const auto ready = notifications.next();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->starts_with("READY=1\nSTATUS=Serving on 127.0.0.1:" + std::to_string(http.port()) +
                                   ", TLS on 127.0.0.1:" + std::to_string(tls.port())))
        << *ready;
    const auto answer = testing::exchangeOnce(http.port(), statusRequest);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"status":true})");
    EXPECT_TRUE(exchangeOverTls(tls.port(), "GET /info/status HTTP/1.1\r\nConnection: close\r\n\r\n")
                    .answer.starts_with("HTTP/1.1 200 OK"));

    ASSERT_EQ(::kill(daemon->pid(), SIGTERM), 0);
    EXPECT_EQ(notifications.next(), "STOPPING=1");
    EXPECT_EQ(daemon->waitForExit(), 0);
    EXPECT_TRUE(linesContaining(log(), "Cannot listen").empty());

    // The sockets outlive the daemon, as a socket unit's do: a restarted daemon serves them
    // again, and connections made in between wait in the backlog for it.
    RawConnection waiting(http.port());
    ASSERT_TRUE(waiting.send(statusRequest));
    start({.arguments = {}, .listeningSockets = {{http.fd(), "http"}, {tls.fd(), "tls"}}});
    const auto waited = waiting.readAnswers(1);
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_EQ(waited[0].status, 200);
}

TEST_F(DaemonServerTest, ADaemonThatCannotServeNeverReportsReady) {
    const ListeningSocket taken;
    NotificationSocket notifications(folder / "notify");
    DaemonProcess refused(
        logs(), config(),
        DaemonStart{.arguments = {"--listen", "127.0.0.1", "--port", std::to_string(taken.port())},
                    .environment = {notifications.environment()}});
    EXPECT_EQ(refused.waitForExit(), 1);
    EXPECT_FALSE(notifications.next(std::chrono::milliseconds(100)));
    EXPECT_EQ(linesContaining(log(), "Address already in use; stopping").size(), 1u) << log();
}

} // namespace
} // namespace lumivane
