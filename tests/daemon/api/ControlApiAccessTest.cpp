// Who reaches which route: every route on the plain port and over TLS, with and without a
// password. Control needs both TLS and a password; the status, the version and (over TLS) the
// challenge stay open. A refused request never reaches the machine's actions.

#include "ControlApiHarness.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::api {
namespace {

using testing::ApiClientState;
using testing::ControlApiHarness;
using testing::errorOf;
using testing::TestCredentials;

struct RouteExample {
    std::string method;
    std::string target;
    std::string body;
    int grantedStatus; // the answer to a signed request over TLS with a password set
};

const std::vector<RouteExample>& routeExamples() {
    static const std::vector<RouteExample> examples{
        {"GET", "/info/status", "", 200},
        {"GET", "/info/version", "", 200},
        {"GET", "/api/v1/auth/challenge", "", 200},
        {"POST", "/api/v1/auth/session", "", 201},
        {"GET", "/api/v1/info", "", 200},
        {"POST", "/api/v1/lock", "", 200},
        {"GET", "/api/v1/keep-awake", "", 200},
        {"PUT", "/api/v1/keep-awake", R"({"duration":600})", 200},
        {"DELETE", "/api/v1/keep-awake", "", 200},
        {"POST", "/api/v1/media/play", "", 200},
        {"POST", "/api/v1/power/shutdown", "", 200},
        {"POST", "/api/v1/power/reboot", R"({"timeout":60})", 200},
        {"GET", "/api/v1/power/pending", "", 200},
        {"DELETE", "/api/v1/power/pending", "", 200},
    };
    return examples;
}

bool isInformation(const RouteExample& example) {
    return example.target.starts_with("/info/");
}

constexpr std::string_view useTls = "The control API needs TLS: use https://127.0.0.1:5155";
constexpr std::string_view remoteControlOff = "Remote control is off: set a password in Lumivane Server";

class ControlApiAccessTest : public ::testing::Test {
protected:
    ControlApiAccessTest() { harness.api->setWebRemotePort(5155); }

    // The request as a client sends it; one that knows the password signs it with a session,
    // or with a nonce when it opens one. The session and nonce come over TLS.
    http::HttpRequest requestFor(const RouteExample& example, bool secure, bool sign) {
        auto request = secure ? ControlApiHarness::request(example.method, example.target, example.body)
                              : ControlApiHarness::plainRequest(example.method, example.target, example.body);
        if (!sign) {
            return request;
        }
        if (example.target == "/api/v1/auth/session") {
            client.signWithNonce(request, harness.nonce());
        } else if (!isInformation(example) && example.target != "/api/v1/auth/challenge") {
            client.signWithSession(request);
        }
        return request;
    }

    ControlApiHarness harness;
    TestCredentials credentials = TestCredentials::make(3);
    ApiClientState client{credentials.key, harness.clock};
};

TEST_F(ControlApiAccessTest, EveryRouteOnEachPortWithAndWithoutPassword) {
    struct Setting {
        std::string name;
        bool secure;
        bool password;
    };
    for (const Setting& setting :
         {Setting{"plain, no password", false, false}, Setting{"plain, password", false, true},
          Setting{"TLS, no password", true, false}, Setting{"TLS, password", true, true}}) {
        if (setting.password) {
            harness.protectWith(credentials);
            harness.openSession(client);
        } else {
            harness.unprotect();
        }
        for (const auto& example : routeExamples()) {
            SCOPED_TRACE(setting.name + ": " + example.method + " " + example.target);
            const auto callsBefore = harness.fakes.calls();
            const auto response = harness.send(requestFor(example, setting.secure, setting.password));

            if (isInformation(example)) {
                EXPECT_EQ(response.status, 200) << response.body;
            } else if (!setting.secure) {
                EXPECT_EQ(response.status, 403) << response.body;
                EXPECT_EQ(errorOf(response), useTls);
            } else if (!setting.password && example.target != "/api/v1/auth/challenge") {
                EXPECT_EQ(response.status, 403) << response.body;
                EXPECT_EQ(errorOf(response), remoteControlOff);
            } else {
                EXPECT_EQ(response.status, example.grantedStatus) << response.body;
            }
            if (response.status >= 400) {
                EXPECT_EQ(harness.fakes.calls(), callsBefore) << "a refused request reached the machine";
            }
        }
    }
}

TEST_F(ControlApiAccessTest, ChallengeOverTlsSaysWhetherAPasswordIsSet) {
    harness.unprotect();
    EXPECT_EQ(harness.send(ControlApiHarness::request("GET", "/api/v1/auth/challenge")).body,
              R"({"protectionActive":false})");
    harness.protectWith(credentials);
    EXPECT_NE(harness.nonce(), "");
}

TEST_F(ControlApiAccessTest, PlainRefusalNamesTheAddressTheClientAskedFor) {
    struct Case {
        std::optional<std::string> host;
        std::string error;
    };
    for (const Case& example : {
             Case{"mymachine.local:5154", "The control API needs TLS: use https://mymachine.local:5155"},
             Case{"[fe80::1]:5154", "The control API needs TLS: use https://[fe80::1]:5155"},
             Case{std::nullopt, "The control API needs TLS: use port 5155"},
         }) {
        SCOPED_TRACE(example.error);
        auto request = ControlApiHarness::plainRequest("POST", "/api/v1/lock");
        if (example.host) {
            request.headers.front().value = *example.host;
        } else {
            request.headers.erase(request.headers.begin());
        }
        const auto response = harness.send(request);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(errorOf(response), example.error);
    }
    ControlApiHarness withoutTls;
    EXPECT_EQ(errorOf(withoutTls.send(ControlApiHarness::plainRequest("GET", "/api/v1/info"))),
              "The control API needs TLS, which this server does not offer");
}

TEST_F(ControlApiAccessTest, WrongProofsOnThePlainPortCountNoFailure) {
    // A refusal on the plain port looks at no proof, so it can neither confirm a guess nor
    // shut out the peer.
    harness.protectWith(credentials);
    ApiClientState guesser(TestCredentials::make(4).key, harness.clock);
    guesser.useSession("00000000000000000000000000000000");
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto request = ControlApiHarness::plainRequest("POST", "/api/v1/lock");
        guesser.signWithSession(request);
        EXPECT_EQ(harness.send(request).status, 403);
    }
    harness.openSession(client);
    auto request = ControlApiHarness::request("POST", "/api/v1/lock");
    client.signWithSession(request);
    EXPECT_EQ(harness.send(request).status, 200);
}

} // namespace
} // namespace lumivane::daemon::api
