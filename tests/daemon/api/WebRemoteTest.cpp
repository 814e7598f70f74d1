// The web remote's files as the daemon serves them: only over TLS (the plain port sends the
// browser there), only to the Host names the API accepts, with headers that keep every other
// site's code and frames out. The page itself is tested in a browser (tests/web).

#include "ControlApiHarness.h"
#include "lumivane/daemon/api/RouteTable.h"
#include "lumivane/daemon/web/WebAssets.h"

#include <gtest/gtest.h>
#include <numeric>
#include <regex>
#include <set>

namespace lumivane::daemon::api {
namespace {

using testing::ControlApiHarness;
using testing::errorOf;
using testing::headerOf;

// Builds a GET for the given path whose only Host header is the one passed. The harness's default
// Host is erased first, so a test's Host never sits beside a second one. An empty host leaves the
// request with no Host at all, which the 400 case below depends on. The secure flag marks the
// request as arriving on the TLS port.
http::HttpRequest pageRequest(const std::string& path, const std::string& host, bool secure) {
    auto request = ControlApiHarness::request("GET", path);
    std::erase_if(request.headers, [](const auto& field) { return field.name == "Host"; });
    if (!host.empty()) {
        request.headers.push_back({"Host", host});
    }
    request.secure = secure;
    return request;
}

// Each test runs twice: with the parameter true, credentials are installed through protectWith,
// and with it false the API stays open. The expectations are the same both ways, so serving the
// page must not depend on protection.
class WebRemoteTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            harness.protectWith(testing::TestCredentials::make(9));
        }
        // Every redirect below builds its https URL from this port, 5155, and not from the port in
        // the request's Host.
        harness.api->setWebRemotePort(5155);
    }
    ControlApiHarness harness;
};

// Page routes must all be GETs, and their paths must equal the embedded asset paths as sets, so a
// route without its file and a file without its route both fail the one comparison.
TEST(WebAssetsTest, EveryPageRouteHasItsFileAndTheWholePageIsSmall) {
    std::set<std::string> routed;
    for (const Route& route : routeTable()) {
        if (route.access == Access::page) {
            routed.insert(std::string(route.pathTemplate));
            EXPECT_EQ(route.method, "GET");
        }
    }
    std::set<std::string> embedded;
    for (const auto& asset : web::webAssets()) {
        embedded.insert(std::string(asset.path));
        EXPECT_FALSE(asset.body.empty()) << asset.path;
    }
    EXPECT_EQ(routed, embedded);
    // What every load fetches is held to 60 KB; the home-screen icons, fetched only when the page
    // is added to a home screen, to 40 KB of their own.
    std::size_t page = 0;
    // Only assets typed image/png count as home-screen icons; everything else, the SVG icon
    // included, counts toward the 60 KB page total.
    std::size_t homeScreenIcons = 0;
    for (const auto& asset : web::webAssets()) {
        (asset.contentType == "image/png" ? homeScreenIcons : page) += asset.body.size();
    }
    EXPECT_LE(page, 60u * 1024u);
    EXPECT_LE(homeScreenIcons, 40u * 1024u);
}

// Every src or href value in the HTML must name an embedded asset; fragment-only targets are
// skipped because they point inside the page.
TEST(WebAssetsTest, ThePageLoadsOnlyItsOwnFilesAndRunsNoInlineScript) {
    const auto* page = web::findWebAsset("/");
    ASSERT_NE(page, nullptr);
    const std::string html(page->body);
    const std::regex reference(R"re((src|href)="([^"]*)")re");
    for (auto match = std::sregex_iterator(html.begin(), html.end(), reference);
         match != std::sregex_iterator(); ++match) {
        const std::string target = (*match)[2];
        if (target.starts_with("#")) {
            continue; // an icon of the page's own sprite
        }
        EXPECT_NE(web::findWebAsset(target), nullptr) << target;
    }
    EXPECT_TRUE(std::regex_search(html, std::regex(R"(<script src="/remote.js" defer></script>)")));
    // Matches a bare script tag, or a script tag followed by anything other than a closing tag,
    // that is, script written inline in the page.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(<script>|<script [^>]*>[^<])")));
    // Matches any tag carrying an on-event attribute or a style attribute, both being code or
    // styling written into the markup.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(<[^>]*\s(on[a-z]+|style)=)")));
}

// For each of the eight files on the TLS port with an accepted Host: status 200, the listed
// content type, the exact embedded bytes, and on every response the same policy, framing, sniffing
// and cross-origin checks.
TEST_P(WebRemoteTest, TheTlsPortServesEachFileWithItsTypeAndHeadersThatKeepOthersOut) {
    const std::vector<std::pair<std::string, std::string>> files{
        {"/", "text/html; charset=utf-8"},
        {"/remote.css", "text/css; charset=utf-8"},
        {"/remote.js", "text/javascript; charset=utf-8"},
        {"/lvs.icon.svg", "image/svg+xml"},
        {"/manifest.webmanifest", "application/manifest+json"},
        {"/apple-touch-icon.png", "image/png"},
        {"/lvs-icon-192.png", "image/png"},
        {"/lvs-icon-512.png", "image/png"},
    };
    for (const auto& [path, type] : files) {
        SCOPED_TRACE(path);
        const auto response = harness.send(pageRequest(path, "mymachine.local:5155", true));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, type);
        EXPECT_EQ(response.body, web::findWebAsset(path)->body);
        const std::string policy = headerOf(response, "Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
        // The word "unsafe" may appear nowhere in the policy, which rules out every unsafe-inline
        // or unsafe-eval style source.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos);
        EXPECT_EQ(headerOf(response, "X-Frame-Options"), "DENY");
        EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(headerOf(response, "Strict-Transport-Security"), "");
        for (const auto& field : response.headers) {
            EXPECT_FALSE(field.name.starts_with("Access-Control-")) << field.name;
        }
    }
    // Serving files must record no call on the harness's fakes.
    EXPECT_TRUE(harness.fakes.calls().empty());
}

TEST_P(WebRemoteTest, ThePlainPortSendsTheBrowserToTheTlsPortOfTheSameHost) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mymachine.local:5154", "https://mymachine.local:5155/"},
        {"mymachine.local", "https://mymachine.local:5155/"},
        {"192.168.1.20:5154", "https://192.168.1.20:5155/"},
        {"[fe80::1]:5154", "https://[fe80::1]:5155/"},
        {"localhost:5154", "https://localhost:5155/"},
    };
    for (const auto& [host, location] : cases) {
        SCOPED_TRACE(host);
        const auto response = harness.send(pageRequest("/", host, false));
        EXPECT_EQ(response.status, 307);
        EXPECT_EQ(headerOf(response, "Location"), location);
    }
    // The requested path is kept in the redirect target, not reset to "/".
    EXPECT_EQ(headerOf(harness.send(pageRequest("/remote.js", "mymachine.local:5154", false)), "Location"),
              "https://mymachine.local:5155/remote.js");
}

// Without a Host there is nothing to redirect to, so the answer is 400. With the web remote port
// cleared there is no TLS port to send the browser to, so the answer is 503 with no Location.
TEST_P(WebRemoteTest, NoAddressToSendTheBrowserToOrNoTlsPortIsSaid) {
    const auto withoutHost = harness.send(pageRequest("/", "", false));
    EXPECT_EQ(withoutHost.status, 400);
    EXPECT_EQ(errorOf(withoutHost), "Host required");
    harness.api->setWebRemotePort(std::nullopt);
    const auto withoutTls = harness.send(pageRequest("/", "192.168.1.20:5154", false));
    EXPECT_EQ(withoutTls.status, 503);
    EXPECT_EQ(headerOf(withoutTls, "Location"), "");
}

// Both ports apply the API's Host and Origin checks before serving or redirecting.
TEST_P(WebRemoteTest, ThePageFollowsTheBrowserRulesOfTheApi) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        // A name that was made to point here (DNS rebinding) gets neither the page nor a redirect.
        const auto rebinding = harness.send(pageRequest("/", "attacker.example:5155", secure));
        EXPECT_EQ(rebinding.status, 403);
        EXPECT_EQ(errorOf(rebinding), "Host not allowed");
        EXPECT_EQ(headerOf(rebinding, "Location"), "");
        // Even an error response carries the framing header.
        EXPECT_EQ(headerOf(rebinding, "X-Frame-Options"), "DENY");
        auto foreign = pageRequest("/remote.js", "192.168.1.20:5155", secure);
        // The Host is accepted here, so the 403 comes from the foreign Origin alone.
        foreign.headers.push_back({"Origin", "https://attacker.example"});
        const auto crossOrigin = harness.send(foreign);
        EXPECT_EQ(crossOrigin.status, 403);
        EXPECT_EQ(errorOf(crossOrigin), "Cross-origin request refused");
    }
}

// Names the two runs Open and Protected in test output.
INSTANTIATE_TEST_SUITE_P(ProtectionOffAndOn, WebRemoteTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& parameter) {
                             return parameter.param ? "Protected" : "Open";
                         });

} // namespace
} // namespace lumivane::daemon::api
