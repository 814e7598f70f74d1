// Attacks on the control API's authentication, each of which must end in a refusal that does
// nothing: replays, altered requests, wrong and missing keys, stale sessions and nonces,
// password guessing, and switching protection by replacing api-auth.json.

#include "ControlApiHarness.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/support/Base64.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace lumivane::daemon::api {
namespace {

using http::HttpRequest;
using testing::ApiClientState;
using testing::ControlApiHarness;
using testing::errorOf;
using testing::headerOf;
using testing::TestCredentials;

const std::string attacker = "192.0.2.66";

class ControlApiAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.protectWith(credentials);
        harness.openSession(client);
    }

    HttpRequest signedLock(const std::string& peer = "192.0.2.10") {
        auto request = ControlApiHarness::request("POST", "/api/v1/lock", {}, peer);
        client.signWithSession(request);
        return request;
    }

    // Sends a request signed with a wrong key from the attacker's address.
    http::HttpResponse wrongProof() {
        ApiClientState guesser(TestCredentials::make(99).key, harness.clock);
        guesser.useSession(client.sessionId());
        auto request = ControlApiHarness::request("POST", "/api/v1/lock", {}, attacker);
        guesser.signWithSession(request, client.lastCounter() + 1000);
        return harness.send(request);
    }

    ControlApiHarness harness;
    TestCredentials credentials = TestCredentials::make(1);
    ApiClientState client{credentials.key, harness.clock};
};

TEST_F(ControlApiAuthTest, ARequestPlayedAgainIsRefusedAndDoesNothing) {
    const auto request = signedLock();
    const auto answer = harness.send(request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.accountable);
    const auto replayed = harness.send(request);
    EXPECT_EQ(replayed.status, 401);
    EXPECT_EQ(errorOf(replayed), "Request already used");
    EXPECT_EQ(harness.fakes.calls(), std::vector<std::string>{"lock"});
}

TEST_F(ControlApiAuthTest, AlteringAnyBoundPartOfASignedRequestBreaksItsProof) {
    auto original =
        ControlApiHarness::request("PUT", "/api/v1/keep-awake?reason=film", R"({"duration":600})");
    client.signWithSession(original);
    const std::string authorization(original.header("Authorization").value());
    const auto counter = std::to_string(client.lastCounter());

    std::vector<std::pair<std::string, std::function<void(HttpRequest&)>>> alterations{
        {"method",
         [](HttpRequest& r) {
             r.method = "DELETE";
         }},
        {"path",
         [](HttpRequest& r) {
             r.target = "/api/v1/keep-awake?reason=film&x";
         }},
        {"query",
         [](HttpRequest& r) {
             r.target = "/api/v1/keep-awake?reason=fill";
         }},
        {"query dropped",
         [](HttpRequest& r) {
             r.target = "/api/v1/keep-awake";
         }},
        {"body",
         [](HttpRequest& r) {
             r.body = R"({"duration":6000})";
         }},
        {"body emptied",
         [](HttpRequest& r) {
             r.body.clear();
         }},
        {"counter",
         [&](HttpRequest& r) {
             r.headers.back().value =
                 std::regex_replace(authorization, std::regex("counter=\"" + counter + "\""),
                                    "counter=\"" + std::to_string(client.lastCounter() + 5) + "\"");
         }},
        {"session",
         [&](HttpRequest& r) {
             std::string& value = r.headers.back().value;
             char& first = value[value.find("session=\"") + 9];
             first = first == '0' ? '1' : '0';
         }},
    };
    int peer = 100; // each from its own address, so that the failures do not add up to a block
    for (const auto& [what, alter] : alterations) {
        SCOPED_TRACE(what);
        HttpRequest altered = original;
        alter(altered);
        altered.peerAddress = "192.0.2." + std::to_string(++peer);
        const bool unchanged = altered.header("Authorization") == original.header("Authorization") &&
                               altered.method == original.method && altered.target == original.target &&
                               altered.body == original.body;
        ASSERT_FALSE(unchanged);
        const auto response = harness.send(altered);
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(errorOf(response), "Authentication failed");
    }
    EXPECT_TRUE(harness.fakes.calls().empty());
    // The untouched request still works: none of the refusals used up its counter.
    EXPECT_EQ(harness.send(original).status, 200);
}

TEST_F(ControlApiAuthTest, AWrongKeyOrNoKeyIsRefused) {
    const auto wrong = wrongProof();
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(errorOf(wrong), "Authentication failed");
    EXPECT_EQ(headerOf(wrong, "WWW-Authenticate"), "LVS-HMAC-SHA256");

    auto bare = ControlApiHarness::request("POST", "/api/v1/lock");
    EXPECT_EQ(errorOf(harness.send(bare)), "Authentication required");
    bare.headers.push_back({"Authorization", "Basic dXNlcjpwYXNzd29yZA=="});
    EXPECT_EQ(errorOf(harness.send(bare)), "Authentication failed");
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiAuthTest, CountersMustGrowButMaySkip) {
    auto first = ControlApiHarness::request("POST", "/api/v1/lock");
    client.signWithSession(first, 10);
    auto earlier = ControlApiHarness::request("POST", "/api/v1/lock");
    client.signWithSession(earlier, 9);
    auto later = ControlApiHarness::request("POST", "/api/v1/lock");
    client.signWithSession(later, 11);
    EXPECT_EQ(harness.send(first).status, 200);
    EXPECT_EQ(errorOf(harness.send(earlier)), "Request already used");
    EXPECT_EQ(harness.send(later).status, 200);
    EXPECT_EQ(harness.fakes.calls().size(), 2U);
}

TEST_F(ControlApiAuthTest, NoncesServeOnceWithinTheirLifetime) {
    ApiClientState oneShot(credentials.key, harness.clock);
    auto request = ControlApiHarness::request("POST", "/api/v1/media/play");
    oneShot.signWithNonce(request, harness.nonce());
    EXPECT_EQ(harness.send(request).status, 200);
    EXPECT_EQ(errorOf(harness.send(request)), "Request already used");

    auto late = ControlApiHarness::request("POST", "/api/v1/media/play");
    oneShot.signWithNonce(late, harness.nonce());
    harness.clock.advance(NonceIssuer::lifetime + std::chrono::seconds(1));
    EXPECT_EQ(errorOf(harness.send(late)), "Unknown or expired nonce");

    std::string forgedNonce = harness.nonce();
    forgedNonce[20] = forgedNonce[20] == '0' ? '1' : '0';
    auto forged = ControlApiHarness::request("POST", "/api/v1/media/play");
    oneShot.signWithNonce(forged, forgedNonce);
    EXPECT_EQ(errorOf(harness.send(forged)), "Unknown or expired nonce");
    EXPECT_EQ(harness.fakes.calls(), std::vector<std::string>{"media-key play"});
}

TEST_F(ControlApiAuthTest, ANewApiAuthFileEndsSessionsAndNoncesAtTheNextRequest) {
    const std::string nonce = harness.nonce();
    ASSERT_EQ(harness.send(signedLock()).status, 200);

    // The same password saved again: a new file, so the old session and nonce are gone.
    harness.protectWith(credentials);
    const auto stale = harness.send(signedLock());
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(errorOf(stale), "Unknown or expired session");
    auto withOldNonce = ControlApiHarness::request("POST", "/api/v1/lock");
    client.signWithNonce(withOldNonce, nonce);
    EXPECT_EQ(errorOf(harness.send(withOldNonce)), "Unknown or expired nonce");

    // A new password: the old key proves nothing any more, in a new session or an old one.
    const auto changed = TestCredentials::make(2);
    harness.protectWith(changed);
    EXPECT_EQ(errorOf(harness.send(signedLock())), "Authentication failed");
    ApiClientState newClient(changed.key, harness.clock);
    harness.openSession(newClient);
    auto fresh = ControlApiHarness::request("POST", "/api/v1/lock");
    newClient.signWithSession(fresh);
    EXPECT_EQ(harness.send(fresh).status, 200);
    EXPECT_EQ(harness.fakes.calls().size(), 2U);
}

TEST_F(ControlApiAuthTest, SessionsEndAfterTheirIdleTime) {
    harness.clock.advance(SessionTable::defaultIdleTimeout - std::chrono::seconds(1));
    EXPECT_EQ(harness.send(signedLock()).status, 200); // a request keeps it alive
    harness.clock.advance(SessionTable::defaultIdleTimeout);
    EXPECT_EQ(errorOf(harness.send(signedLock())), "Unknown or expired session");
}

TEST_F(ControlApiAuthTest, ProtectionSwitchesOffAndOnWithTheFile) {
    const auto bare = ControlApiHarness::request("POST", "/api/v1/lock");
    EXPECT_EQ(harness.send(bare).status, 401);
    // No password, whether switched off or never set: no remote control at all.
    harness.unprotect();
    EXPECT_EQ(harness.send(bare).status, 403);
    std::filesystem::remove(harness.apiAuthFile());
    EXPECT_EQ(harness.send(bare).status, 403);
    harness.protectWith(credentials);
    EXPECT_EQ(harness.send(bare).status, 401);

    const auto& log = harness.logLines;
    EXPECT_NE(std::ranges::find(log, "api-auth.json loaded; API password protection enabled"), log.end());
    EXPECT_NE(std::ranges::find(log, "api-auth.json loaded; API password protection disabled"), log.end());
    EXPECT_NE(std::ranges::find(log, "api-auth.json not found; API password protection disabled"), log.end());
    EXPECT_TRUE(harness.fakes.calls().empty());
}

// A file that is there but no usable record keeps protection on with the key unknown: every
// control request and the challenge are refused with a plain reason, signed or not, and no
// refusal counts against the peer, whose fault it is not.
TEST_F(ControlApiAuthTest, ADamagedFileRefusesEveryRequestUntilAUsableOneReplacesIt) {
    const std::string key = support::base64Encode(credentials.key);
    for (const std::string& damaged : {
             std::string(),
             std::string(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":"")"),
             std::string("null"),
             R"({"passwordEnabled":true,"passwordHash":")" + key + R"(","passwordSalt":""})",
             R"({"passwordEnabled":true,"passwordHash":"","passwordSalt":")" + credentials.saltBase64 +
                 R"("})",
             R"({"passwordEnabled":true,"passwordHash":"bm90IGEga2V5","passwordSalt":")" +
                 credentials.saltBase64 + R"("})",
             std::string(R"({"passwordEnabled":"false","passwordHash":"","passwordSalt":""})"),
         }) {
        SCOPED_TRACE(damaged);
        harness.writeApiAuth(damaged);
        for (int attempt = 0; attempt < 6; ++attempt) {
            auto signedRequest = ControlApiHarness::request("POST", "/api/v1/lock");
            client.signWithSession(signedRequest);
            for (const auto& request : {signedRequest, ControlApiHarness::request("POST", "/api/v1/lock")}) {
                const auto answer = harness.send(request);
                EXPECT_EQ(answer.status, 503);
                EXPECT_EQ(errorOf(answer), RequestAuthenticator::keyUnknownError);
            }
        }
        const auto challenge = harness.send(ControlApiHarness::request("GET", "/api/v1/auth/challenge"));
        EXPECT_EQ(challenge.status, 503);
        EXPECT_EQ(errorOf(challenge), RequestAuthenticator::keyUnknownError);
    }
    EXPECT_TRUE(harness.fakes.calls().empty());

    harness.protectWith(credentials);
    ApiClientState newClient(credentials.key, harness.clock);
    harness.openSession(newClient);
    auto request = ControlApiHarness::request("POST", "/api/v1/lock");
    newClient.signWithSession(request);
    EXPECT_EQ(harness.send(request).status, 200) << "no back-off was earned meanwhile";
    EXPECT_EQ(std::ranges::count_if(harness.logLines,
                                    [](const std::string& line) {
                                        return line ==
                                               "api-auth.json is damaged (protection on without a usable "
                                               "hash and salt); API password protection stays on and "
                                               "every control request is refused until a new password "
                                               "is set";
                                    }),
              3)
        << "once for each of the three files";
}

// `cat new > api-auth.json`: the file is empty, then partly written, many times a second. No
// unsigned request may get through while it is read in any of those states.
TEST_F(ControlApiAuthTest, AFileRewrittenInPlaceNeverLetsAnUnsignedRequestThrough) {
    const std::string record = credentials.apiAuthJson();
    std::atomic<bool> writing = true;
    std::atomic<int> rewrites = 0;
    std::jthread writer([&] {
        while (writing) {
            const int fd = ::open(harness.apiAuthFile().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            for (std::size_t at = 0; at < record.size(); at += 10) {
                const std::size_t piece = std::min<std::size_t>(10, record.size() - at);
                ASSERT_EQ(::write(fd, record.data() + at, piece), static_cast<ssize_t>(piece));
            }
            ::close(fd);
            ++rewrites;
        }
    });
    const auto bare = ControlApiHarness::request("POST", "/api/v1/lock");
    int sent = 0;
    int accepted = 0;
    for (; (sent < 2000 || rewrites < 200) && accepted == 0; ++sent) {
        accepted += harness.send(bare).status == 200 ? 1 : 0;
    }
    writing = false;
    EXPECT_EQ(accepted, 0) << "after " << sent << " requests and " << rewrites << " rewrites";
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiAuthTest, GuessingIsSlowedDownForTheGuesserOnly) {
    for (int failure = 1; failure <= 4; ++failure) {
        const auto response = wrongProof();
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(headerOf(response, "Retry-After"), "");
    }
    // The fifth failure shuts the peer out; each later one twice as long, up to 300 s.
    int expectedBlock = 1;
    for (int failure = 5; failure <= 16; ++failure) {
        SCOPED_TRACE(failure);
        const auto refused = wrongProof();
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(headerOf(refused, "Retry-After"), std::to_string(expectedBlock));
        EXPECT_NE(refused.action.find("failure " + std::to_string(failure) + " from this peer"),
                  std::string::npos)
            << refused.action;

        // While shut out even a correct proof is turned away, unchecked and without effect.
        auto correct = signedLock(attacker);
        const auto blocked = harness.send(correct);
        EXPECT_EQ(blocked.status, 429);
        EXPECT_EQ(errorOf(blocked), "Too many failed attempts");
        EXPECT_EQ(headerOf(blocked, "Retry-After"), std::to_string(expectedBlock));
        // Another peer is not slowed down at all.
        EXPECT_EQ(harness.send(signedLock("192.0.2.77")).status, 200);

        harness.clock.advance(std::chrono::seconds(expectedBlock) - std::chrono::milliseconds(1));
        EXPECT_EQ(headerOf(harness.send(signedLock(attacker)), "Retry-After"), "1");
        harness.clock.advance(std::chrono::milliseconds(1));
        expectedBlock = std::min(expectedBlock * 2, 300);
    }
    // A success forgives the failures.
    EXPECT_EQ(harness.send(signedLock(attacker)).status, 200);
    EXPECT_EQ(headerOf(wrongProof(), "Retry-After"), "");
    for (const auto& call : harness.fakes.calls()) {
        EXPECT_EQ(call, "lock");
    }
    EXPECT_EQ(harness.fakes.calls().size(), 13U); // the other peer's twelve and the last one
}

TEST_F(ControlApiAuthTest, LogNotesNameTheRefusalButNoSecret) {
    auto request = ControlApiHarness::request("POST", "/api/v1/lock?token=secret-query");
    ApiClientState guesser(TestCredentials::make(7).key, harness.clock);
    guesser.useSession(client.sessionId());
    guesser.signWithSession(request);
    const std::string authorization(request.header("Authorization").value());
    const auto response = harness.send(request);
    EXPECT_EQ(response.action, "auth failed (wrong proof), failure 1 from this peer");
    EXPECT_FALSE(response.accountable);
    const std::string proof = authorization.substr(authorization.find("proof=\"") + 7, 44);
    for (const auto& secret : {proof, std::string("secret-query"), client.sessionId()}) {
        EXPECT_EQ(response.action.find(secret), std::string::npos);
        EXPECT_EQ(response.body.find(secret), std::string::npos);
    }
}

} // namespace
} // namespace lumivane::daemon::api
