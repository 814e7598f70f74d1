// Requests that name a deadline in the daemon's clock: one that reaches the daemon after it, or
// names one too far ahead, or changes something without naming one, is refused and does
// nothing, without counting as a failed password and without being playable again.

#include "ControlApiHarness.h"
#include "lumivane/daemon/api/ApiRecords.h"

#include <gtest/gtest.h>
#include <optional>
#include <regex>

namespace lumivane::daemon::api {
namespace {

using http::HttpRequest;
using std::chrono::milliseconds;
using testing::ApiClientState;
using testing::ControlApiHarness;
using testing::errorOf;
using testing::TestCredentials;

// The same exact text is expected for every deadline that has already passed, on change and read
// routes alike.
const std::string lateError = "The request arrived after its deadline and was not carried out";

// Each test starts protected and with a session open, so its signed requests get past
// authentication to the deadline checks.
class ControlApiDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.protectWith(credentials);
        harness.openSession(client);
    }

    // Deadlines are compared in milliseconds of the harness clock. That clock moves only when a
    // test advances it.
    std::int64_t now() const { return Clock::milliseconds(harness.clock.now()); }

    // An empty deadline signs a request that names none. Otherwise the value is part of what the
    // signature covers.
    HttpRequest signedRequest(const std::string& method, const std::string& target,
                              std::optional<std::int64_t> deadline) {
        auto request = ControlApiHarness::request(method, target);
        client.signWithDeadline(request, deadline);
        return request;
    }

    ControlApiHarness harness;
    // Members are initialised in declaration order. client must come after credentials and harness
    // because it reads credentials.key and harness.clock.
    TestCredentials credentials = TestCredentials::make(3);
    ApiClientState client{credentials.key, harness.clock};
};

// The cases trace both edges. A deadline equal to now is on time, and one 1 ms earlier is late.
// 60000 ms ahead is accepted, and 60001 ms is refused. A missing deadline is refused only on
// routes that change something, yet a read that names a passed deadline is still refused.
TEST_F(ControlApiDeadlineTest, OnlyARequestWithinItsDeadlineIsCarriedOut) {
    struct Case {
        std::string what;
        std::string method;
        std::string target;
        std::optional<milliseconds> deadlineFromNow; // nothing: the request names none
        int status;
        std::string error;
    };
    const std::vector<Case> cases{
        {"on time", "POST", "/api/v1/lock", milliseconds(10'000), 200, ""},
        {"exactly at the deadline", "POST", "/api/v1/lock", milliseconds(0), 200, ""},
        {"late by 1 ms", "POST", "/api/v1/lock", milliseconds(-1), 422, lateError},
        {"late by 30 s", "POST", "/api/v1/power/shutdown", milliseconds(-30'000), 422, lateError},
        {"a minute ahead", "POST", "/api/v1/lock", milliseconds(60'000), 200, ""},
        {"more than a minute ahead", "POST", "/api/v1/lock", milliseconds(60'001), 422,
         "The request's deadline is more than a minute ahead; it was not carried out"},
        {"none on a route that changes something", "DELETE", "/api/v1/power/pending", std::nullopt, 422,
         "The request has no deadline and was not carried out"},
        {"none on a route that reads", "GET", "/api/v1/power/pending", std::nullopt, 200, ""},
        {"late on a route that reads", "GET", "/api/v1/power/pending", milliseconds(-1), 422, lateError},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        harness.fakes.forgetCalls();
        std::optional<std::int64_t> deadline;
        if (example.deadlineFromNow) {
            // The clock does not move between signing and sending. So "late by 1 ms" gives now() -
            // 1, exactly one millisecond behind the daemon when it arrives.
            deadline = now() + example.deadlineFromNow->count();
        }
        const auto response = harness.send(signedRequest(example.method, example.target, deadline));
        EXPECT_EQ(response.status, example.status) << response.body;
        EXPECT_EQ(errorOf(response), example.error);
        // A refusal for the deadline sends no WWW-Authenticate header and makes no action call, so
        // it is not treated as a failed login.
        if (response.status == 422) {
            EXPECT_TRUE(harness.fakes.calls().empty());
            EXPECT_EQ(testing::headerOf(response, "WWW-Authenticate"), "");
        } else if (example.method == "POST") {
            EXPECT_EQ(harness.fakes.calls().size(), 1U);
        }
    }
}

// signWithSession signs with its default deadline. Advancing the clock 30 s before sending stands
// for a slow network. The logged action records why nothing was done.
TEST_F(ControlApiDeadlineTest, AShutdownDelayedPastItsDeadlineByTheNetworkIsNotCarriedOut) {
    auto shutdown = ControlApiHarness::request("POST", "/api/v1/power/shutdown");
    client.signWithSession(shutdown);
    harness.clock.advance(std::chrono::seconds(30));
    const auto response = harness.send(shutdown);
    EXPECT_EQ(response.status, 422);
    EXPECT_EQ(errorOf(response), lateError);
    EXPECT_NE(response.action.find("after its deadline"), std::string::npos) << response.action;
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiDeadlineTest, ALateRequestCannotBePlayedAgainUnderAnotherDeadline) {
    auto late = ControlApiHarness::request("POST", "/api/v1/lock");
    client.signWithSession(late);
    // One millisecond past the allowance that the default deadline gives puts the request just
    // beyond it.
    harness.clock.advance(ApiClientState::allowance + milliseconds(1));
    EXPECT_EQ(harness.send(late).status, 422);

    // The same counter with a fresh deadline needs a new proof: its old one no longer fits.
    HttpRequest moved = late;
    std::string& authorization = moved.headers.back().value;
    authorization = std::regex_replace(authorization, std::regex(R"(deadline="\d+")"),
                                       "deadline=\"" + std::to_string(now() + 5000) + "\"");
    EXPECT_EQ(errorOf(harness.send(moved)), "Authentication failed");
    // Signed anew by someone who holds the key, the late request's counter is used up.
    HttpRequest resigned = ControlApiHarness::request("POST", "/api/v1/lock");
    // The same counter, signed again with a valid proof, is still refused. Even though the late
    // request did nothing, it used up its counter.
    client.signWithSession(resigned, client.lastCounter(), client.deadline());
    EXPECT_EQ(errorOf(harness.send(resigned)), "Request already used");
    EXPECT_TRUE(harness.fakes.calls().empty());
}

// Ten late requests leave no retry delay for the harness's client address in the failure limiter.
// A following on-time request is carried out.
TEST_F(ControlApiDeadlineTest, LateRequestsCountAsNoFailedPassword) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_EQ(harness.send(signedRequest("POST", "/api/v1/lock", now() - 1)).status, 422);
    }
    EXPECT_EQ(harness.api->authenticator().failureLimiter().retryAfter("192.0.2.10"), std::nullopt);
    EXPECT_EQ(harness.send(signedRequest("POST", "/api/v1/lock", client.deadline())).status, 200);
    EXPECT_EQ(harness.fakes.calls(), std::vector<std::string>{"lock"});
}

// Both answers report the daemon clock at the moment of answering. The 10 ms advance between
// signing and sending the session request shows the session answer's time is taken when it is sent
// back.
TEST_F(ControlApiDeadlineTest, ChallengeAndSessionAnswersTellTheDaemonsClock) {
    harness.clock.advance(milliseconds(1234));
    const auto challenge = APIJSON::decoder().decode<AuthChallengeResponse>(
        harness.send(ControlApiHarness::request("GET", "/api/v1/auth/challenge")).body);
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->serverTime, now());

    auto open = ControlApiHarness::request("POST", "/api/v1/auth/session");
    client.signWithNonce(open, *challenge->nonce);
    harness.clock.advance(milliseconds(10));
    const auto session = APIJSON::decoder().decode<SessionResponse>(harness.send(open).body);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->serverTime, now());
}

} // namespace
} // namespace lumivane::daemon::api
