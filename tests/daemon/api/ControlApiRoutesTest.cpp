// Every route of the API, in each authentication state: closed while no password is set,
// closed to a request without credentials while one is, open to a signed one; and the answers
// to wrong methods and unknown paths.

#include "ControlApiHarness.h"
#include "lumivane/daemon/api/RouteTable.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace lumivane::daemon::api {
namespace {

using testing::ApiClientState;
using testing::ControlApiHarness;
using testing::errorOf;
using testing::headerOf;
using testing::TestCredentials;

// One expected exchange. `call` is the exact line FakeActionPorts records, and it is compared with
// the last recorded call.
struct RouteCase {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string call; // what the fake ports were asked, "" for a read
};

// The list holds seven fixed routes, one POST per media key, and five power actions, each with a
// 60-second timeout. For example, "reboot" gets body {"timeout":60} and call "power reboot 60".
// /api/v1/power/lock is separate from /api/v1/lock and expects a different call.
std::vector<RouteCase> controlCases() {
    std::vector<RouteCase> cases{
        {"GET", "/api/v1/info", "", 200, ""},
        {"POST", "/api/v1/lock", "", 200, "lock"},
        {"GET", "/api/v1/keep-awake", "", 200, ""},
        {"PUT", "/api/v1/keep-awake", R"({"duration":600})", 200, "keep-awake timed 600"},
        {"DELETE", "/api/v1/keep-awake", "", 200, "keep-awake off"},
        {"GET", "/api/v1/power/pending", "", 200, ""},
        {"DELETE", "/api/v1/power/pending", "", 200, "power cancel"},
    };
    // Because the list is built from allCases, a new media key is covered without editing the
    // list.
    for (const MediaKey key : MediaKeys::allCases) {
        const std::string name(MediaKeys::rawValue(key));
        cases.push_back({"POST", "/api/v1/media/" + name, "", 200, "media-key " + name});
    }
    for (const std::string action : {"shutdown", "reboot", "sleep", "hibernate", "lock"}) {
        cases.push_back(
            {"POST", "/api/v1/power/" + action, R"({"timeout":60})", 200, "power " + action + " 60"});
    }
    return cases;
}

class ControlApiRoutesTest : public ::testing::Test {
protected:
    // Each test gets a fresh harness, so protection starts off and no calls are recorded.
    ControlApiHarness harness;
    TestCredentials credentials = TestCredentials::make(1);
};

// No api-auth.json is written here, so every control route must be refused with 403 before any
// fake port is reached.
TEST_F(ControlApiRoutesTest, ControlRoutesAreClosedWithoutAPassword) {
    for (const auto& example : controlCases()) {
        SCOPED_TRACE(example.method + " " + example.target);
        const auto response =
            harness.send(ControlApiHarness::request(example.method, example.target, example.body));
        EXPECT_EQ(response.status, 403) << response.body;
        EXPECT_EQ(errorOf(response), RequestAuthenticator::remoteControlOffError);
        EXPECT_EQ(response.action, "refused: no password set");
    }
    // Checked once after the loop: no case, whatever its method, reached a fake port.
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiRoutesTest, ControlRoutesNeedCredentialsUnderProtection) {
    harness.protectWith(credentials);
    for (const auto& example : controlCases()) {
        SCOPED_TRACE(example.method + " " + example.target);
        const auto response =
            harness.send(ControlApiHarness::request(example.method, example.target, example.body));
        // Each route answers 401 and names the signing scheme in WWW-Authenticate.
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(errorOf(response), "Authentication required");
        EXPECT_EQ(headerOf(response, "WWW-Authenticate"), "LVS-HMAC-SHA256");
    }
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiRoutesTest, ControlRoutesAnswerSignedRequestsUnderProtection) {
    harness.protectWith(credentials);
    // The client shares the harness's clock, so its deadlines are measured in the API's time.
    ApiClientState client(credentials.key, harness.clock);
    harness.openSession(client);
    for (const auto& example : controlCases()) {
        SCOPED_TRACE(example.method + " " + example.target);
        // The call count is taken before each case, so a read can be checked to add no call and a
        // change to add exactly one.
        const auto before = harness.fakes.calls().size();
        auto request = ControlApiHarness::request(example.method, example.target, example.body);
        // Each case uses the next counter in turn, so cases are signed and sent one at a time, in
        // order.
        client.signWithSession(request);
        const auto response = harness.send(request);
        EXPECT_EQ(response.status, example.status) << response.body;
        const auto calls = harness.fakes.calls();
        if (example.call.empty()) {
            EXPECT_EQ(calls.size(), before);
        } else {
            // ASSERT stops this case before calls.back() is read from a list that did not grow.
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), example.call);
        }
    }
}

TEST_F(ControlApiRoutesTest, SessionsOpenOnlyUnderProtectionAndOnlyWithAProof) {
    const auto open = ControlApiHarness::request("POST", "/api/v1/auth/session");
    // The unsigned request can be sent any number of times, because nothing in it is used up.
    EXPECT_EQ(harness.send(open).status, 403);
    EXPECT_EQ(errorOf(harness.send(open)), RequestAuthenticator::remoteControlOffError);

    harness.protectWith(credentials);
    // Protection is now on, and without a proof the same request gets 401 instead of 403.
    EXPECT_EQ(harness.send(open).status, 401);
    ApiClientState client(credentials.key, harness.clock);
    harness.openSession(client);
    EXPECT_EQ(client.sessionId().size(), 32U);
    // A session may open another one.
    auto again = open;
    // `again` is a copy of the unsigned request, signed with the session's next counter: a session
    // credential is accepted on the session route too.
    client.signWithSession(again);
    EXPECT_EQ(harness.send(again).status, 201);
}

TEST_F(ControlApiRoutesTest, StatusVersionAndChallengeNeedNoCredentials) {
    harness.protectWith(credentials);
    auto status = ControlApiHarness::request("GET", "/info/status");
    status.headers.clear(); // the contract's requests: no Host rule, no credentials
    EXPECT_EQ(harness.send(status).body, R"({"status":true})");
    EXPECT_EQ(harness.send(ControlApiHarness::request("GET", "/info/version")).body,
              R"({"version":"2.0.0"})");
    // A query string does not change which route answers.
    EXPECT_EQ(harness.send(ControlApiHarness::request("GET", "/info/status?verbose=1")).status, 200);

    const auto challenge = harness.send(ControlApiHarness::request("GET", "/api/v1/auth/challenge"));
    EXPECT_EQ(challenge.status, 200);
    const auto decoded = APIJSON::decoder().decode<AuthChallengeResponse>(challenge.body);
    ASSERT_TRUE(decoded) << challenge.body;
    EXPECT_TRUE(decoded->protectionActive);
    EXPECT_EQ(decoded->salt, credentials.saltBase64);
    EXPECT_EQ(decoded->iterations, 100000);
    EXPECT_EQ(decoded->nonce->size(), 80U);

    // With protection off, the challenge answer holds only the flag: no salt, iterations or nonce.
    harness.unprotect();
    EXPECT_EQ(harness.send(ControlApiHarness::request("GET", "/api/v1/auth/challenge")).body,
              R"({"protectionActive":false})");
}

TEST_F(ControlApiRoutesTest, WrongMethodsOfKnownPathsAre405WithAllow) {
    // The Allow value must match these strings exactly, including the order of methods.
    const std::map<std::string, std::string> allowed{
        {"/info/status", "GET"},
        {"/info/version", "GET"},
        {"/api/v1/auth/challenge", "GET"},
        {"/api/v1/auth/session", "POST"},
        {"/api/v1/info", "GET"},
        {"/api/v1/lock", "POST"},
        {"/api/v1/keep-awake", "GET, PUT, DELETE"},
        {"/api/v1/media/volume-down", "POST"},
        {"/api/v1/power/hibernate", "POST"},
        {"/api/v1/power/pending", "GET, DELETE"},
    };
    harness.protectWith(credentials); // routing comes before authentication
    for (const auto& [path, allow] : allowed) {
        for (const std::string method :
             {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
            // A substring test is enough here, because none of the eight method names contains
            // another.
            if (allow.find(method) != std::string::npos) {
                continue;
            }
            SCOPED_TRACE(method + " " + path);
            const auto response = harness.send(ControlApiHarness::request(method, path));
            EXPECT_EQ(response.status, 405);
            EXPECT_EQ(headerOf(response, "Allow"), allow);
            EXPECT_EQ(errorOf(response), "Method not allowed");
            EXPECT_EQ(headerOf(response, "Cache-Control"), "no-store");
            EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
        }
    }
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiRoutesTest, UnknownPathsAndNamesAre404) {
    // Matching is exact. A trailing or doubled slash, an extra segment or another version gives
    // "Not found". Only a single unknown name under media or power gets the specific error,
    // including the empty name and a percent-encoded name, which is matched undecoded.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "Not found"},
        {"/info/statusx", "Not found"},
        {"/info/status/", "Not found"},
        {"/api/v1", "Not found"},
        {"/api/v1/", "Not found"},
        {"/api/v2/info", "Not found"},
        {"/api/v1/lock/", "Not found"},
        {"/api/v1//lock", "Not found"},
        {"/api/v1/media", "Not found"},
        {"/api/v1/media/play/now", "Not found"},
        {"/api/v1/media/Play", "Unknown media key"},
        {"/api/v1/media/volumeUp", "Unknown media key"},
        {"/api/v1/media/volume%2Dup", "Unknown media key"},
        {"/api/v1/media/", "Unknown media key"},
        {"/api/v1/power/restart", "Unknown power action"},
        {"api/v1/lock", "Not found"},
        {"*", "Not found"},
    };
    for (const auto& [path, error] : cases) {
        // GET and POST give the same 404, so an unknown path is decided before the method is
        // looked at.
        for (const std::string method : {"GET", "POST"}) {
            SCOPED_TRACE(method + " " + path);
            const auto response = harness.send(ControlApiHarness::request(method, path));
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(errorOf(response), error);
            EXPECT_EQ(headerOf(response, "Cache-Control"), "no-store");
            EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
        }
    }
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_F(ControlApiRoutesTest, EveryRouteOfTheTableIsServed) {
    // The table is what docs/openapi.yaml is compared with; each of its entries must answer
    // something other than 404 or 405.
    for (const Route& route : routeTable()) {
        std::string path(route.pathTemplate);
        // Template placeholders are filled with a real media key and a real power action, so the
        // path resolves to the route itself.
        path = std::regex_replace(path, std::regex("\\{key\\}"), "mute");
        path = std::regex_replace(path, std::regex("\\{action\\}"), "sleep");
        SCOPED_TRACE(std::string(route.method) + " " + path);
        // The request is unsigned and protection is off, so the answer may well be a refusal. The
        // only point checked is that the route was found and the method accepted.
        const auto status = harness.send(ControlApiHarness::request(std::string(route.method), path)).status;
        EXPECT_NE(status, 404);
        EXPECT_NE(status, 405);
    }
}

} // namespace
} // namespace lumivane::daemon::api
