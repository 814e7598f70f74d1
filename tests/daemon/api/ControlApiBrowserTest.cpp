// What keeps a web page of another site from driving the control API, with or without a
// password: the Host allow-list, the Origin check, the Content-Type rule, and no CORS grant.

#include "ControlApiHarness.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/api/AllowedHostsFile.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::api {
namespace {

using testing::ControlApiHarness;
using testing::errorOf;
using testing::headerOf;

// The guard is given a callable that returns the machine's own names. hostAllowed is expected to
// accept loopback and well-formed IPv4 and bracketed IPv6 literals, localhost, those names, and
// their single-label forms under .local. Each may carry an optional numeric port, one trailing
// dot, and any letter case.
TEST(BrowserGuardTest, HostAllowListTakesAddressesAndTheMachinesOwnNames) {
    const BrowserGuard guard([] {
        return std::vector<std::string>{"workstation", "workstation.example.org"};
    });
    // Each entry shows a rule. "LOCALHOST:5154" shows case does not matter. "localhost." and
    // "Workstation.Local.:5154" show a trailing dot is taken, even before a port.
    // "workstation.local" passes only because "workstation" is one of the two returned names.
    const std::vector<std::string> allowed{
        "127.0.0.1",
        "127.0.0.1:5154",
        "192.168.1.20:5154",
        "[::1]",
        "[::1]:5154",
        "[fe80::1]",
        "localhost",
        "LOCALHOST:5154",
        "localhost.",
        "workstation",
        "Workstation:5154",
        "workstation.",
        "workstation.example.org:5155",
        "workstation.local",
        "Workstation.Local.:5154",
    };
    const std::vector<std::string> refused{
        "",
        "evil.example",
        "evil.example:5154",
        "workstation.evil.example",
        "127.0.0.1.evil.example",
        "localhost.evil.example",
        "[::1",
        "[::1]x",
        "[::1]:",
        "[evil.example]",
        "[fe80::1%25eth0]",
        "127.0.0.1:abc",
        "127.0.0.1:",
        "127.0.0.1:123456",
        ".local",
        "local",
        // Published by any device on the network, pointing wherever it likes.
        "myhost.local",
        "printer.local:5154",
        // Only a single-label name of the machine's is its name under .local.
        "workstation.example.org.local",
        "workstation.local.evil.example",
        "999.1.1.1",
        "127.1",
        "work station",
        "workstation:5154:1",
    };
    // Streaming the host into the failure message names the entry that broke the rule.
    for (const auto& host : allowed) {
        EXPECT_TRUE(guard.hostAllowed(host)) << host;
    }
    for (const auto& host : refused) {
        EXPECT_FALSE(guard.hostAllowed(host)) << host;
    }
}

// parse takes the whole text and a log callback. It is expected to keep one name per line and to
// trim surrounding spaces. It also drops "#" comments and a single trailing dot, accepts CRLF and
// a last line with no newline, and keeps the name's case as written.
TEST(AllowedHostsFileTest, TakesOneHostNameALineAndLeavesOutWhatIsNot) {
    std::vector<std::string> logged;
    // The NUL line is appended as std::string(1, '\0') because a NUL inside a plain literal would
    // end the text at its conversion to std::string. The 64-letter line is one character longer
    // than a DNS label may be.
    const auto names = AllowedHostsFile::parse("# names of this machine elsewhere\n"
                                               "mymachine-2\n"
                                               "  Desk.Example.ORG.  # the office DNS\r\n"
                                               "\n"
                                               "two names\n"
                                               "*.example\n"
                                               "-leading.example\n"
                                               "a..b\n" +
                                                   std::string(64, 'a') + "\n" + std::string(1, '\0') +
                                                   "\n"
                                                   "last-line-without-newline",
                                               [&](const std::string& line) { logged.push_back(line); });

    EXPECT_EQ(names,
              (std::vector<std::string>{"mymachine-2", "Desk.Example.ORG", "last-line-without-newline"}));
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Ignoring line 5 of allowed-hosts: not a host name",
                          "Ignoring line 6 of allowed-hosts: not a host name",
                          "Ignoring line 7 of allowed-hosts: not a host name",
                          "Ignoring line 8 of allowed-hosts: not a host name",
                          "Ignoring line 9 of allowed-hosts: not a host name",
                          "Ignoring line 10 of allowed-hosts: not a host name",
                      }));

    // The guard takes the listed names, and the single-label ones under .local.
    const BrowserGuard guard([&] { return names; });
    EXPECT_TRUE(guard.hostAllowed("mymachine-2.local:5155"));
    EXPECT_TRUE(guard.hostAllowed("desk.example.org"));
    EXPECT_FALSE(guard.hostAllowed("two"));
}

// read tells absence apart from failure. A missing file gives an empty list and logs nothing. A
// path that exists but cannot be read also gives an empty list, plus one logged line.
TEST(AllowedHostsFileTest, AMissingFileAllowsNothingMoreAndAnUnreadableOneIsLogged) {
    const testing::TemporaryDirectory directory;
    std::vector<std::string> logged;
    const auto log = [&](const std::string& line) {
        logged.push_back(line);
    };
    EXPECT_TRUE(AllowedHostsFile::read(directory / "allowed-hosts", log).empty());
    EXPECT_TRUE(logged.empty());

    // A directory under the file's name makes the path exist yet fail to read as a file.
    std::filesystem::create_directory(directory / "allowed-hosts");
    EXPECT_TRUE(AllowedHostsFile::read(directory / "allowed-hosts", log).empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged.front().find("Cannot read"), std::string::npos) << logged.front();

    testing::writeFile(directory / "listed", "desk.example.org\n");
    EXPECT_EQ(AllowedHostsFile::read(directory / "listed", log),
              std::vector<std::string>{"desk.example.org"});
}

// The parameter decides whether the daemon has credentials. The browser rules must refuse
// identically in both modes, so every test here runs twice.
class ControlApiBrowserTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            // With protection on, a request that passes the browser rules reaches authentication
            // and, being unsigned, gets 401.
            harness.protectWith(testing::TestCredentials::make(3));
        }
    }
    // Expects the refusal whatever the protection, before any credential is looked at.
    void expectRefused(http::HttpRequest request, int status, const std::string& error) {
        const auto response = harness.send(std::move(request));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(errorOf(response), error);
    }
    static http::HttpRequest withHeader(http::HttpRequest request, std::string name, std::string value) {
        std::erase_if(request.headers, [&](const auto& field) { return field.name == name; });
        request.headers.push_back({std::move(name), std::move(value)});
        return request;
    }

    ControlApiHarness harness;
};

// The Host check guards every /api/v1 route, the unauthenticated challenge included, and nothing
// is handed to the action ports. /info/status is answered with 200 whatever the Host.
TEST_P(ControlApiBrowserTest, ARebindingHostIsRefused) {
    for (const std::string target : {"/api/v1/lock", "/api/v1/info", "/api/v1/auth/challenge"}) {
        // Only lock changes something, so it alone is sent as POST.
        const std::string method = target == "/api/v1/lock" ? "POST" : "GET";
        expectRefused(withHeader(ControlApiHarness::request(method, target), "Host", "attacker.example:5154"),
                      403, "Host not allowed");
    }
    EXPECT_TRUE(harness.fakes.calls().empty());
    // The daemon's status stays as every client knows it.
    const auto status = harness.send(
        withHeader(ControlApiHarness::request("GET", "/info/status"), "Host", "attacker.example"));
    EXPECT_EQ(status.status, 200);
}

// The Origin must equal the request's own scheme, host and port exactly. A different scheme or
// port, a trailing slash, "null", or a bare host:port each get 403 before any credential is read.
TEST_P(ControlApiBrowserTest, AnotherOriginIsRefused) {
    const auto lock = ControlApiHarness::request("POST", "/api/v1/lock");
    for (const std::string origin : {"http://attacker.example", "null", "https://127.0.0.1:5154",
                                     "http://127.0.0.1:5155", "http://127.0.0.1:5154/", "127.0.0.1:5154"}) {
        SCOPED_TRACE(origin);
        expectRefused(withHeader(lock, "Origin", origin), 403, "Cross-origin request refused");
    }
    EXPECT_TRUE(harness.fakes.calls().empty());

    // The daemon's own page (same origin) is let through to authentication; on the plain port
    // past the browser rules to the refusal of plain HTTP.
    const int expected = GetParam() ? 401 : 403;
    EXPECT_EQ(harness.send(withHeader(lock, "Origin", "https://127.0.0.1:5155")).status, expected);
    // On the plain port the request's own origin is http with port 5154. Clearing secure and
    // setting a matching Host makes this Origin same-origin, so the 403 comes from the TLS rule
    // and not from the Origin check.
    auto plain = withHeader(lock, "Origin", "http://127.0.0.1:5154");
    plain.secure = false;
    plain = withHeader(plain, "Host", "127.0.0.1:5154");
    const auto plainAnswer = harness.send(plain);
    EXPECT_EQ(plainAnswer.status, 403);
    EXPECT_TRUE(errorOf(plainAnswer).starts_with("The control API needs TLS")) << plainAnswer.body;
}

// Every change method needs application/json, even with no body. The 415 comes before
// authentication in both modes. The first three types are the ones a page may send cross-site
// without a CORS preflight. Bare "json" is not a full media type.
TEST_P(ControlApiBrowserTest, ChangesNeedJsonContentTypeEvenWithoutABody) {
    for (const std::string method : {"POST", "PUT", "DELETE"}) {
        const std::string target = method == "POST" ? "/api/v1/lock" : "/api/v1/keep-awake";
        auto request = ControlApiHarness::request(method, target);
        // The three types a page may send elsewhere without asking first, and none at all.
        for (const std::string type :
             {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "json"}) {
            SCOPED_TRACE(method + " " + type);
            expectRefused(withHeader(request, "Content-Type", type), 415,
                          "Content-Type must be application/json");
        }
        // Dropping the field tests a request that names no Content-Type at all.
        std::erase_if(request.headers, [](const auto& field) { return field.name == "Content-Type"; });
        expectRefused(request, 415, "Content-Type must be application/json");
    }
    EXPECT_TRUE(harness.fakes.calls().empty());
    // The type's name and parameters are no obstacle: the request goes on to authentication.
    const auto lock = ControlApiHarness::request("POST", "/api/v1/lock");
    EXPECT_EQ(harness.send(withHeader(lock, "content-type", "Application/JSON; charset=utf-8")).status,
              GetParam() ? 401 : 403);
}

// OPTIONS has no route, so a preflight gets 405. No answer from any route carries an
// Access-Control- header, so a browser gives a page from another origin no read access to
// responses.
TEST_P(ControlApiBrowserTest, NoAnswerGrantsCorsAndAPreflightIsRefused) {
    const auto preflight = withHeader(ControlApiHarness::request("OPTIONS", "/api/v1/lock"), "Origin",
                                      "http://attacker.example");
    EXPECT_EQ(harness.send(preflight).status, 405);
    for (const auto& request : {preflight, ControlApiHarness::request("POST", "/api/v1/lock"),
                                ControlApiHarness::request("GET", "/api/v1/auth/challenge"),
                                ControlApiHarness::request("GET", "/info/status")}) {
        const auto response = harness.send(request);
        for (const auto& field : response.headers) {
            EXPECT_FALSE(field.name.starts_with("Access-Control-")) << field.name;
        }
    }
    // The challenge answer must not be cached, so each request for it reaches the daemon.
    EXPECT_EQ(
        headerOf(harness.send(ControlApiHarness::request("GET", "/api/v1/auth/challenge")), "Cache-Control"),
        "no-store");
}

// Bool yields false then true. The name function labels the two instances Open and Protected.
INSTANTIATE_TEST_SUITE_P(ProtectionOffAndOn, ControlApiBrowserTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& parameter) {
                             return parameter.param ? "Protected" : "Open";
                         });

} // namespace
} // namespace lumivane::daemon::api
