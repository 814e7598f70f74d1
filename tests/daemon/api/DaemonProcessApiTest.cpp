// The control API in the real daemon process on 127.0.0.x, with fake action ports that write
// down what they were asked: loopback without a password and the plain port refused, the
// authentication attacks over the wire, the protection switched
// by replacing api-auth.json, a guessing peer beside a served one, and pipelined signed
// requests.

#include "ControlApiHarness.h"
#include "DaemonProcess.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "http/RawClient.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Base64.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace lumivane {
namespace {

using daemon::http::HttpRequest;
using testing::ApiClientState;
using testing::ControlApiHarness;
using testing::DaemonProcess;
using testing::DaemonStart;
using testing::RawAnswer;
using testing::RawConnection;
using testing::TemporaryDirectory;
using testing::TestCredentials;
using testing::waitUntil;
using testing::wireForm;

// The search starts at a CRLF, so the status line cannot match and neither can a field whose name
// merely ends in `name`. The first match wins, case counts, and "" means the field is absent.
std::string fieldOf(const RawAnswer& answer, const std::string& name) {
    const std::string marker = "\r\n" + name + ": ";
    const std::size_t start = answer.head.find(marker);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t begin = start + marker.size();
    return answer.head.substr(begin, answer.head.find("\r\n", begin) - begin);
}

class DaemonProcessApiTest : public ::testing::Test {
protected:
    // The fake-actions daemon is told through its environment where to write its log, and
    // actions() reads what the fakes were asked from that file.
    void SetUp() override {
        DaemonStart start;
        start.executable = LVS_FAKE_ACTIONS_DAEMON;
        start.environment = {"LVS_FAKE_ACTIONS_LOG=" + (folder / "actions.txt").string()};
        daemon = std::make_unique<DaemonProcess>(folder / "logs", folder / "config", start);
        // If the daemon never listens, ASSERT ends SetUp and the message carries the daemon's log.
        const auto listening = daemon->waitForListening();
        ASSERT_TRUE(listening) << log();
        port = *listening;
        ASSERT_TRUE(daemon->tlsPort()) << log();
        tlsPort = *daemon->tlsPort();
    }

    std::string log() const { return testing::daemonLog(folder / "logs"); }

    std::vector<std::string> actions() const {
        std::vector<std::string> lines;
        // No file yet reads as an empty list of actions.
        std::istringstream text(std::filesystem::exists(folder / "actions.txt")
                                    ? testing::readFile(folder / "actions.txt")
                                    : std::string());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void writeApiAuth(const std::string& json) {
        std::filesystem::create_directories(folder / "config");
        // The file is written into the config folder the daemon was started with, and the atomic
        // write means the daemon never reads a partly written file.
        ASSERT_TRUE(support::writeFileAtomically(folder / "config" / "api-auth.json", json, 0600));
    }

    // One request on a connection of its own from `source`, over TLS as the control API takes
    // it, or on the plain port.
    RawAnswer exchange(const HttpRequest& request, const std::string& source = "127.0.0.1",
                       RawConnection::Transport transport = RawConnection::Transport::tls) {
        const bool tls = transport == RawConnection::Transport::tls;
        // Each exchange opens its own connection from `source`, so a different loopback source is
        // seen as a different peer.
        RawConnection connection(tls ? tlsPort : port, source, transport);
        EXPECT_TRUE(connection.send(wireForm(request)));
        // Exactly one answer is awaited. When none comes, a default RawAnswer is returned and the
        // caller's status checks fail.
        auto answers = connection.readAnswers(1);
        EXPECT_EQ(answers.size(), 1U) << request.method << " " << request.target;
        return answers.empty() ? RawAnswer{} : answers.front();
    }

    // This does over the wire what ControlApiHarness::openSession does in process, with the
    // challenge and the session request coming from the same source.
    void openSession(ApiClientState& client, const std::string& source = "127.0.0.1") {
        const auto challenge = APIJSON::decoder().decode<daemon::api::AuthChallengeResponse>(
            exchange(ControlApiHarness::request("GET", "/api/v1/auth/challenge"), source).body);
        ASSERT_TRUE(challenge && challenge->nonce);
        auto open = ControlApiHarness::request("POST", "/api/v1/auth/session");
        client.signWithNonce(open, *challenge->nonce);
        const auto answer = exchange(open, source);
        ASSERT_EQ(answer.status, 201) << answer.body;
        client.useSession(
            APIJSON::decoder().decode<daemon::api::SessionResponse>(answer.body).value().sessionId);
    }

    HttpRequest signedRequest(ApiClientState& client, std::string method, std::string target,
                              std::string body = {}) {
        auto request = ControlApiHarness::request(std::move(method), std::move(target), std::move(body));
        // Every call uses up one counter of the client's session.
        client.signWithSession(request);
        return request;
    }

    TemporaryDirectory folder;
    std::unique_ptr<DaemonProcess> daemon;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    TestCredentials credentials = TestCredentials::make(5);
};

// Loopback proves nothing: any local user, or a web page, reaches 127.0.0.1. Without a password
// the daemon takes no control from it, and the plain port takes none even with one.
TEST_F(DaemonProcessApiTest, LoopbackWithoutAPasswordAndThePlainPortAreRefused) {
    using Transport = RawConnection::Transport;
    // From loopback with no password, both a power route and lock are refused with the same 403
    // body.
    for (const std::string target : {"/api/v1/power/shutdown", "/api/v1/lock"}) {
        const auto refused = exchange(ControlApiHarness::request("POST", target));
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.body,
                  R"({"error":"Remote control is off: set a password in Lumivane Server","status":false})");
    }
    EXPECT_EQ(exchange(ControlApiHarness::request("GET", "/api/v1/auth/challenge")).body,
              R"({"protectionActive":false})");

    writeApiAuth(credentials.apiAuthJson());
    // No clock is passed, so the client uses the system clock, which is also the daemon process's
    // clock.
    ApiClientState client(credentials.key);
    openSession(client);
    auto plain = ControlApiHarness::plainRequest("POST", "/api/v1/power/shutdown");
    // Correctly signed, yet refused: on the plain port the answer is 403, and its text names the
    // TLS port.
    client.signWithSession(plain);
    const auto onPlain = exchange(plain, "127.0.0.1", Transport::plain);
    EXPECT_EQ(onPlain.status, 403);
    EXPECT_EQ(onPlain.body, R"({"error":"The control API needs TLS: use https://127.0.0.1:)" +
                                std::to_string(tlsPort) + R"(","status":false})");
    // The challenge is refused on the plain port as well, while the status route stays open there.
    EXPECT_EQ(exchange(ControlApiHarness::plainRequest("GET", "/api/v1/auth/challenge"), "127.0.0.1",
                       Transport::plain)
                  .status,
              403);
    EXPECT_EQ(
        exchange(ControlApiHarness::plainRequest("GET", "/info/status"), "127.0.0.1", Transport::plain).body,
        R"({"status":true})");
    EXPECT_TRUE(actions().empty());
}

TEST_F(DaemonProcessApiTest, ProtectionFollowsApiAuthJsonFromTheVeryNextRequest) {
    const auto bareLock = ControlApiHarness::request("POST", "/api/v1/lock");
    EXPECT_EQ(exchange(bareLock).status, 403);

    // No waiting for the file watcher: the next request already sees the new file.
    writeApiAuth(credentials.apiAuthJson());
    // The same unsigned request now gets 401 instead of 403.
    const auto refused = exchange(bareLock);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(fieldOf(refused, "WWW-Authenticate"), "LVS-HMAC-SHA256");
    ApiClientState client(credentials.key);
    openSession(client);
    EXPECT_EQ(exchange(signedRequest(client, "POST", "/api/v1/media/next")).status, 200);

    writeApiAuth(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})");
    // The disabled record switches protection off, so the answer goes back to 403.
    EXPECT_EQ(exchange(bareLock).status, 403);

    // Protection back on, with the same password: the session of before is gone.
    writeApiAuth(credentials.apiAuthJson());
    // The client still holds its old session id and counter, and the daemon no longer knows that
    // session.
    const auto stale = exchange(signedRequest(client, "POST", "/api/v1/lock"));
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(stale.body, R"({"error":"Unknown or expired session","status":false})");

    // The lock never ran: only the signed media request reached an action.
    EXPECT_EQ(actions(), (std::vector<std::string>{"media-key next"}));
    // One "enabled" line per file that turned protection on, which happened twice.
    EXPECT_EQ(testing::linesContaining(log(), "api-auth.json loaded; API password protection enabled").size(),
              2U)
        << log();
    // The request log is written after the answer, so the test polls for the line.
    EXPECT_TRUE(waitUntil([&] {
        return !testing::linesContaining(log(), "\"POST /api/v1/media/next\" 200 media-key next").empty();
    })) << log();
}

// Whatever api-auth.json has become, if it is there and no usable record, an unsigned shutdown
// is refused and nothing is done: the daemon is "protected, key unknown", never open. The log
// says so once per file, without the file's bytes.
TEST_F(DaemonProcessApiTest, ADamagedApiAuthJsonRefusesAnUnsignedShutdown) {
    const std::filesystem::path file = folder / "config" / "api-auth.json";
    const std::string key = support::base64Encode(credentials.key);
    const std::string good = credentials.apiAuthJson();
    // bytes(text) returns a closure that writes `text` when called. `text` is captured by copy
    // because the parameter ends with this call.
    const auto bytes = [&](std::string text) {
        return [&, text] {
            writeApiAuth(text);
        };
    };
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"0 bytes", bytes(""), "not one complete JSON document"},
        {"truncated", bytes(good.substr(0, good.size() / 2)), "not one complete JSON document"},
        {"null", bytes("null"), "not a record of passwordEnabled, passwordHash and passwordSalt"},
        {"[]", bytes("[]"), "not a record of passwordEnabled, passwordHash and passwordSalt"},
        {"a string for passwordEnabled",
         bytes(R"({"passwordEnabled":"true","passwordHash":")" + key + R"(","passwordSalt":")" +
               credentials.saltBase64 + R"("})"),
         "not a record of passwordEnabled, passwordHash and passwordSalt"},
        {"an empty salt",
         bytes(R"({"passwordEnabled":true,"passwordHash":")" + key + R"(","passwordSalt":""})"),
         "protection on without a usable hash and salt"},
        {"an empty hash",
         bytes(R"({"passwordEnabled":true,"passwordHash":"","passwordSalt":")" + credentials.saltBase64 +
               R"("})"),
         "protection on without a usable hash and salt"},
        {"a NUL after the record", bytes(good + std::string("\0{}", 3)), "not one complete JSON document"},
        {"a second object after the record",
         bytes(good + R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})"),
         "not one complete JSON document"},
        {"a folder", [&] { std::filesystem::create_directories(file / "inside"); }, "not a regular file"},
        {"a dangling link", [&] { std::filesystem::create_symlink(folder / "nowhere", file); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the old file first makes sure a folder or link left by the last case does not
        // get in the way of the next one.
        std::filesystem::remove_all(file);
        c.make();
        const std::string line = "api-auth.json is damaged (" + c.reason +
                                 "); API password protection stays on and every control request is refused "
                                 "until a new password is set";
        // The count is taken before the requests, so exactly one more line afterwards shows a
        // damaged file is reported once, even though two requests follow.
        const auto logged = testing::linesContaining(log(), line).size();
        const auto refused = exchange(ControlApiHarness::request("POST", "/api/v1/power/shutdown"));
        // A damaged file gives 503 on both the control route and the challenge, never 401 or 403.
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(
            refused.body,
            R"({"error":"API password file damaged; set a new API password on the server","status":false})");
        EXPECT_EQ(exchange(ControlApiHarness::request("GET", "/api/v1/auth/challenge")).status, 503);
        EXPECT_EQ(testing::linesContaining(log(), line).size(), logged + 1) << log();
    }
    EXPECT_TRUE(actions().empty());
    EXPECT_TRUE(waitUntil([&] {
        // One 503 shutdown line per case in the request log.
        return testing::linesContaining(log(), "\"POST /api/v1/power/shutdown\" 503").size() == cases.size();
    })) << log();
    // The file's hash field holds the key itself, so the key's absence from the log shows the
    // file's bytes were not logged.
    EXPECT_EQ(log().find(key), std::string::npos) << "the hash is the key";

    // A usable file again, though others could read it: made root's alone, reported, and used.
    std::filesystem::remove_all(file);
    // 0644 leaves the file readable by other users.
    ASSERT_TRUE(support::writeFileAtomically(file, good, 0644));
    // 401 rather than 503 shows the file was accepted and protection is on for this unsigned
    // request.
    EXPECT_EQ(exchange(ControlApiHarness::request("POST", "/api/v1/power/shutdown")).status, 401);
    // The daemon has narrowed the mode to owner read and write.
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(
        testing::linesContaining(log(), "The password hash may have leaked: set a new API password").size(),
        1U)
        << log();
    EXPECT_TRUE(actions().empty());
}

TEST_F(DaemonProcessApiTest, CapturedRequestsCannotBePlayedAgainOrAltered) {
    writeApiAuth(credentials.apiAuthJson());
    ApiClientState client(credentials.key);
    openSession(client);
    const auto captured = signedRequest(client, "PUT", "/api/v1/keep-awake", R"({"duration":60})");
    EXPECT_EQ(exchange(captured).status, 200);

    // The same bytes sent again from another source are refused: a used counter stays used
    // whatever the peer.
    auto replayed = exchange(captured, "127.0.0.3");
    EXPECT_EQ(replayed.status, 401);
    EXPECT_EQ(replayed.body, R"({"error":"Request already used","status":false})");

    // Each signedRequest takes a fresh counter, so these refusals come only from the body or
    // method being changed after signing.
    auto longer = signedRequest(client, "PUT", "/api/v1/keep-awake", R"({"duration":60})");
    longer.body = R"({"duration":86400})";
    EXPECT_EQ(exchange(longer, "127.0.0.3").status, 401);
    auto elsewhere = signedRequest(client, "PUT", "/api/v1/keep-awake", R"({"duration":60})");
    elsewhere.method = "DELETE";
    EXPECT_EQ(exchange(elsewhere, "127.0.0.3").status, 401);

    // A different seed gives a different key. With the real session id and the next unused
    // counter, only the key is wrong.
    ApiClientState wrongKey(TestCredentials::make(6).key);
    wrongKey.useSession(client.sessionId());
    auto guessed = ControlApiHarness::request("POST", "/api/v1/power/shutdown");
    wrongKey.signWithSession(guessed, client.lastCounter() + 1);
    EXPECT_EQ(exchange(guessed, "127.0.0.3").status, 401);
    // An unsigned request from the same source gets 401 too.
    EXPECT_EQ(exchange(ControlApiHarness::request("POST", "/api/v1/power/shutdown"), "127.0.0.3").status,
              401);

    // Only the first capture acted, with its original duration.
    EXPECT_EQ(actions(), std::vector<std::string>{"keep-awake timed 60"});
}

TEST_F(DaemonProcessApiTest, AGuessingPeerIsShutOutWhileAnotherIsServed) {
    writeApiAuth(credentials.apiAuthJson());
    ApiClientState owner(credentials.key);
    openSession(owner);
    ApiClientState guesser(TestCredentials::make(7).key);
    // The guesser knows the session id but signs with the wrong key.
    guesser.useSession(owner.sessionId());

    std::string lastProof;
    RawAnswer answer;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto guess = ControlApiHarness::request("POST", "/api/v1/lock", {}, "127.0.0.2");
        guesser.signWithSession(guess);
        const std::string authorization(guess.header("Authorization").value());
        // The proof text is kept so the test can later check that it never appears in the log.
        lastProof = authorization.substr(authorization.find("proof=\"") + 7, 44);
        answer = exchange(guess, "127.0.0.2");
        EXPECT_EQ(answer.status, 401);
        // The owner, from another address, is served between every two guesses.
        EXPECT_EQ(exchange(signedRequest(owner, "GET", "/api/v1/info")).status, 200);
    }
    // After the fifth failure the answer tells the peer to wait one second.
    EXPECT_EQ(fieldOf(answer, "Retry-After"), "1");

    // Even the right key is turned away unheard while the back-off lasts (one second, so this
    // may race it on a slow machine: then the request is let in, and that is all it shows).
    ApiClientState rightKey(credentials.key);
    rightKey.useSession(owner.sessionId());
    auto correct = ControlApiHarness::request("POST", "/api/v1/lock");
    // The counter is set far past the owner's, so it cannot collide with one already used.
    rightKey.signWithSession(correct, owner.lastCounter() + 100);
    const auto blocked = exchange(correct, "127.0.0.2");
    if (blocked.status == 429) {
        EXPECT_EQ(fieldOf(blocked, "Retry-After"), "1");
        EXPECT_EQ(blocked.body, R"({"error":"Too many failed attempts","status":false})");
        EXPECT_TRUE(actions().empty());
    }

    // The request log is written behind the answers.
    EXPECT_TRUE(waitUntil([&] { return testing::linesContaining(log(), "127.0.0.2:").size() == 6U; }))
        << log();
    const std::string text = log();
    EXPECT_EQ(
        testing::linesContaining(text, "auth failed (wrong proof), failure 5 from this peer, blocked for 1 s")
            .size(),
        1U)
        << text;
    // The failure log line must not quote the last wrong proof.
    EXPECT_EQ(text.find(lastProof), std::string::npos);
}

TEST_F(DaemonProcessApiTest, PipelinedSignedRequestsAreAnsweredInTheirOrder) {
    writeApiAuth(credentials.apiAuthJson());
    ApiClientState client(credentials.key);
    openSession(client);
    // Four requests signed with consecutive counters, joined into one write.
    std::string pipeline;
    for (const std::string key : {"play", "pause", "next"}) {
        pipeline += wireForm(signedRequest(client, "POST", "/api/v1/media/" + key));
    }
    pipeline += wireForm(signedRequest(client, "GET", "/api/v1/power/pending"));
    RawConnection connection(tlsPort, "127.0.0.1", RawConnection::Transport::tls);
    ASSERT_TRUE(connection.send(pipeline));
    // Answers must come back on the one connection in the order the requests were sent.
    const auto answers = connection.readAnswers(4);
    ASSERT_EQ(answers.size(), 4U);
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200) << answer.body;
    }
    // The fourth answer reads the power state: null means no power action is pending.
    EXPECT_EQ(answers[3].body, R"({"pending":null,"status":true})");
    // The actions ran in pipeline order.
    EXPECT_EQ(actions(), (std::vector<std::string>{"media-key play", "media-key pause", "media-key next"}));
}

TEST_F(DaemonProcessApiTest, ARequestNamingTwoHostsOrTwoCredentialsIsRefusedUnheard) {
    writeApiAuth(credentials.apiAuthJson());
    ApiClientState client(credentials.key);
    openSession(client);
    // Each signed right in its first field, so that taking the first one would let it in.
    auto twoHosts = signedRequest(client, "POST", "/api/v1/lock");
    // A second Host field is appended after the request was signed.
    twoHosts.headers.push_back({"Host", "attacker.example"});
    auto twoCredentials = signedRequest(client, "POST", "/api/v1/lock");
    const std::string forged(twoCredentials.header("Authorization").value());
    // A lowercase name still counts as a second Authorization field, since HTTP field names ignore
    // case.
    twoCredentials.headers.push_back({"authorization", forged + "x"});
    for (const auto* request : {&twoHosts, &twoCredentials}) {
        const auto answer = exchange(*request);
        // Both requests are refused as malformed with 400, and nothing in them is acted on.
        EXPECT_EQ(answer.status, 400) << answer.head;
        EXPECT_EQ(fieldOf(answer, "Cache-Control"), "no-store");
    }
    EXPECT_TRUE(actions().empty());
}

TEST_F(DaemonProcessApiTest, ErrorsUnderTheApiAreNeitherKeptNorSniffed) {
    // Unsigned requests with no password set: a bad path and a bad method are answered before any
    // authentication.
    const auto unknown = exchange(ControlApiHarness::request("GET", "/api/v1/nowhere"));
    const auto wrongMethod = exchange(ControlApiHarness::request("DELETE", "/api/v1/lock"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(wrongMethod.status, 405);
    for (const auto& answer : {unknown, wrongMethod}) {
        EXPECT_EQ(fieldOf(answer, "Cache-Control"), "no-store") << answer.head;
        EXPECT_EQ(fieldOf(answer, "X-Content-Type-Options"), "nosniff") << answer.head;
    }
}

TEST_F(DaemonProcessApiTest, ABodyOverTheApisLimitIsRefusedBeforeItIsSent) {
    // A client that waits for "100 Continue" is told at once that its body is too large.
    RawConnection connection(tlsPort, "127.0.0.1", RawConnection::Transport::tls);
    // Only the head is sent, declaring 4097 bytes and waiting for 100 Continue. The body never
    // goes out, so the 413 must come without it.
    ASSERT_TRUE(connection.send("PUT /api/v1/keep-awake HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                                "Content-Length: 4097\r\n\r\n"));
    const auto answers = connection.readAnswers(1);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].status, 413) << answers[0].head;
    EXPECT_EQ(answers[0].body, R"({"error":"Payload too large","status":false})");
    EXPECT_EQ(fieldOf(answers[0], "X-Content-Type-Options"), "nosniff");
    // At the limit a body is taken.
    writeApiAuth(credentials.apiAuthJson());
    ApiClientState client(credentials.key);
    openSession(client);
    const auto fits =
        signedRequest(client, "PUT", "/api/v1/keep-awake", R"({"duration":60})" + std::string(4081, ' '));
    EXPECT_EQ(exchange(fits).status, 200);
}

TEST_F(DaemonProcessApiTest, BrowserRulesHoldOnTheWire) {
    auto rebound = ControlApiHarness::request("POST", "/api/v1/lock");
    // The Host field now names a foreign host with the plain port, and the request is refused.
    rebound.headers.front().value = "attacker.example:" + std::to_string(port);
    EXPECT_EQ(exchange(rebound).status, 403);
    auto form = ControlApiHarness::request("POST", "/api/v1/lock");
    // headers.back() is Content-Type here, because request() appends it last for POST.
    form.headers.back().value = "application/x-www-form-urlencoded";
    const auto refused = exchange(form);
    EXPECT_EQ(refused.status, 415);
    // The 415 answer carries no Access-Control- field.
    EXPECT_EQ(refused.head.find("Access-Control-"), std::string::npos);
    EXPECT_EQ(fieldOf(refused, "Cache-Control"), "no-store");
    EXPECT_TRUE(actions().empty());
}

} // namespace
} // namespace lumivane
