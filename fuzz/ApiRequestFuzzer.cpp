// The control API as a client sees it: any request line, headers and body go through the
// router, the browser rules, the Authorization decoder, authentication and the handlers' body
// decoding, against fake action ports. The input is text so that seeds stay readable:
//
//   <flags><method>\n<target>\n<Authorization>\n<Content-Type>\n<Host>\n<Origin>\n<peer>\n<body>
//
// An empty header line leaves that header out. Flags ('0' to '?'): 1 protection on, 2 signed
// with the harness's session (the input's Authorization is replaced), 4 signed with a fresh
// nonce instead, 8 (without 2 or 4) signed for the harness's live session and its next counter
// but with a wrong key, as by an eavesdropper who knows the session.
//
// Checked: one answer to each request; its body is JSON (but for a web remote file), an
// ErrorResponse for every error; the headers that go with 401, 405 and 429; no CORS grant
// ever; the action ports are reached only with protection off or a genuine proof; a genuine
// proof is never refused as such; and whatever Authorization value decodes, formats back to
// a value that decodes the same.

#include "FakeActionPorts.h"
#include "FuzzCheck.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/daemon/api/ControlApi.h"
#include "lumivane/daemon/api/ProofScheme.h"
#include "lumivane/daemon/api/RouteTable.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Base64.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

namespace lumivane {
namespace {

using daemon::api::ProofScheme::Key;
using fuzzing::require;
namespace api = daemon::api;
namespace http = daemon::http;

// Moved on by more than a nonce's lifetime before each input, so that what one input leaves
// in the API's tables (used nonces, back-offs) ages out instead of piling up: libFuzzer's leak
// check scans the whole heap after every input that keeps memory, which would slow the run
// a hundredfold.
class SteppingClock final : public api::Clock {
public:
    TimePoint now() const override { return now_; }
    void step() { now_ += api::NonceIssuer::lifetime + std::chrono::seconds(1); }

private:
    TimePoint now_{std::chrono::hours(1)};
};

SteppingClock& fuzzClock() {
    static SteppingClock clock;
    return clock;
}

class InlineRunner final : public api::TaskRunner {
public:
    bool post(Task task) override {
        task();
        return true;
    }
};

// One API over its own api-auth.json in a folder under TMPDIR, made once per process.
struct ApiUnderTest {
    explicit ApiUnderTest(bool protectedByPassword) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lvs-fuzz-api-request-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "the scratch folder can be made");
        const std::filesystem::path file = std::filesystem::path(pattern) / "api-auth.json";
        for (std::size_t index = 0; index < key.size(); ++index) {
            key[index] = static_cast<std::uint8_t>(index * 7 + 1);
        }
        const ApiAuthConfig config =
            protectedByPassword ? ApiAuthConfig{true, support::base64Encode(key), "AAECAwQFBgcICQoLDA0ODw=="}
                                : ApiAuthConfig{};
        require(support::writeFileAtomically(file, APIJSON::encode(config).value()).has_value(),
                "api-auth.json is written");
        keys = std::make_unique<api::ApiAuthKeySource>([](const std::string&) {}, file);
        controlApi = std::make_unique<api::ControlApi>(
            fakes.ports(), *keys, runner,
            api::ControlApi::Options{
                .guard = api::BrowserGuard([] { return std::vector<std::string>{"fuzzhost"}; }),
                .clock = &fuzzClock(),
                .limits = {}});
    }

    http::HttpResponse send(http::HttpRequest request) {
        int answers = 0;
        http::HttpResponse answer;
        controlApi->handle(std::move(request), [&](http::HttpResponse response) {
            ++answers;
            answer = std::move(response);
        });
        require(answers == 1, "a request is answered exactly once");
        return answer;
    }

    Key key{};
    testing::FakeActionPorts fakes;
    InlineRunner runner;
    std::unique_ptr<api::ApiAuthKeySource> keys;
    std::unique_ptr<api::ControlApi> controlApi;
};

ApiUnderTest& openApi() {
    static ApiUnderTest instance(false);
    return instance;
}

ApiUnderTest& protectedApi() {
    static ApiUnderTest instance(true);
    return instance;
}

std::string_view nextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

std::string headerOf(const http::HttpResponse& response, std::string_view name) {
    for (const auto& field : response.headers) {
        require(!field.name.starts_with("Access-Control-"), "no answer grants CORS");
        if (field.name == name) {
            return field.value;
        }
    }
    return {};
}

void checkAuthorizationRoundTrip(std::string_view value) {
    const auto parsed = api::ProofScheme::parseAuthorization(value);
    if (!parsed) {
        return;
    }
    const std::string formatted = api::ProofScheme::formatAuthorization(*parsed);
    require(formatted.size() <= api::ProofScheme::maximumHeaderLength,
            "a formatted value stays within the limit");
    require(api::ProofScheme::parseAuthorization(formatted) == parsed, "a formatted value decodes the same");
}

bool isWebRemoteFile(const http::HttpRequest& request) {
    const auto routed = api::resolveRoute(request.method, request.path());
    return routed && routed->route->access == api::Access::page;
}

void checkAnswer(const http::HttpRequest& request, const http::HttpResponse& response) {
    static const std::set<int> statuses{200, 201, 400, 401, 403, 404, 405, 409, 413, 415, 422, 429, 500, 503};
    require(statuses.contains(response.status), "the status is one the API documents");
    // The web remote's files are the one answer that is not JSON.
    if (response.status != 200 || !isWebRemoteFile(request)) {
        require(APIJSON::decoder().parse(response.body).has_value(), "every body but a page's is JSON");
    }
    if (response.status >= 400) {
        const auto error = APIJSON::decoder().decode<ErrorResponse>(response.body);
        require(error && !error->status && !error->error.empty(), "an error is an ErrorResponse");
    }
    require((response.status == 405) == !headerOf(response, "Allow").empty(), "Allow goes with 405");
    require((response.status == 401) == !headerOf(response, "WWW-Authenticate").empty(),
            "WWW-Authenticate goes with 401");
    if (response.status == 429) {
        const std::string retryAfter = headerOf(response, "Retry-After");
        long seconds = 0;
        const auto [end, error] =
            std::from_chars(retryAfter.data(), retryAfter.data() + retryAfter.size(), seconds);
        require(error == std::errc() && end == retryAfter.data() + retryAfter.size() && seconds >= 1,
                "429 says when to come back");
    }
}

} // namespace
} // namespace lumivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumivane;
    if (size == 0) {
        return 0;
    }
    const unsigned flags = static_cast<unsigned>(data[0] - '0') & 15U;
    fuzzClock().step();
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Control is served over TLS only (the plain port refuses /api/v1 before anything is read),
    // so requests arrive as on the TLS port, where every decoder is reached.
    http::HttpRequest request;
    request.secure = true;
    request.method = std::string(nextLine(rest));
    request.target = std::string(nextLine(rest));
    const std::string_view authorization = nextLine(rest);
    for (const std::string_view name : {"Content-Type", "Host", "Origin"}) {
        const std::string_view value = nextLine(rest);
        if (!value.empty()) {
            request.headers.push_back({std::string(name), std::string(value)});
        }
    }
    request.peerAddress = std::string(nextLine(rest));
    request.body = std::string(rest);
    checkAuthorizationRoundTrip(authorization);

    const bool protection = (flags & 1U) != 0;
    ApiUnderTest& api = protection ? protectedApi() : openApi();
    const bool genuine = protection && (flags & 6U) != 0;
    // The harness's session; inputs that open many sessions may push it out of the table.
    static std::string sessionId;
    static std::uint64_t counter = 0;
    const bool forged = protection && !genuine && (flags & 8U) != 0;
    // A genuine proof under both flags names a deadline that has just passed.
    const bool late = genuine && (flags & 6U) == 6U;
    if (genuine || forged) {
        api::ProofScheme::Credential credential;
        Key key = api.key;
        if (forged) {
            key[0] ^= 1U;
        }
        if ((flags & 2U) != 0 || forged) {
            if (sessionId.empty()) {
                sessionId =
                    api.controlApi->authenticator().openSession(api.keys->current()->generation)->sessionId;
            }
            credential = api::ProofScheme::SessionCredential{sessionId, ++counter};
        } else {
            http::HttpRequest challenge{.method = "GET", .target = "/api/v1/auth/challenge"};
            challenge.secure = true;
            const auto answer = api.send(challenge);
            credential = api::ProofScheme::NonceCredential{
                APIJSON::decoder().decode<api::AuthChallengeResponse>(answer.body).value().nonce.value()};
        }
        const std::int64_t now = api::Clock::milliseconds(fuzzClock().now());
        request.headers.push_back({"Authorization", api::ProofScheme::authorizationFor(
                                                        key, request.method, request.target, request.body,
                                                        credential, late ? now - 1 : now + 10'000)});
    } else if (!authorization.empty()) {
        request.headers.push_back({"Authorization", std::string(authorization)});
    }

    api.fakes.forgetCalls();
    const std::size_t callsBefore = api.fakes.callCount();
    const auto response = api.send(request);
    checkAnswer(request, response);
    if (protection && !genuine) {
        require(api.fakes.callCount() == callsBefore, "without a genuine proof nothing is done");
    }
    if (late) {
        require(api.fakes.callCount() == callsBefore, "a request past its deadline does nothing");
    }
    if (genuine && response.status == 401) {
        const auto error = APIJSON::decoder().decode<ErrorResponse>(response.body);
        require((flags & 2U) != 0 && error && error->error == "Unknown or expired session",
                "a genuine proof is accepted while its credential lives");
        sessionId.clear();
        counter = 0;
    }
    return 0;
}
