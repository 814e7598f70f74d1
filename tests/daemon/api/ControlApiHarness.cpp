/*
 * Builds the pieces that drive the control API inside the test process: credentials written as
 * api-auth.json, a client that signs requests, and a harness that passes requests to
 * ControlApi::handle and keeps the single answer. A test calls protectWith, then openSession,
 * which fetches a challenge nonce and sends a nonce-signed POST to the session route. After that
 * it signs each request with signWithSession, whose counter goes up by one per call on the same
 * ApiClientState. The API and any client built on harness.clock share one ManualClock, so
 * deadlines hold until a test advances it. The last helpers render a request as HTTP/1.1 text and
 * read a header or error text from a response.
 */
#include "ControlApiHarness.h"

#include "lumivane/ApiAuthConfig.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Base64.h"

#include <gtest/gtest.h>

namespace lumivane::testing {

using daemon::api::ProofScheme::NonceCredential;
using daemon::api::ProofScheme::SessionCredential;
using daemon::http::HttpRequest;
using daemon::http::HttpResponse;

// Key and salt both come from `seed` alone, so equal seeds give equal credentials and different
// seeds give different keys. Bytes wrap modulo 256: seed 1 gives key bytes 31, 32, 33, … and salt
// bytes 1 through 16.
TestCredentials TestCredentials::make(std::uint8_t seed) {
    TestCredentials credentials;
    for (std::size_t index = 0; index < credentials.key.size(); ++index) {
        credentials.key[index] = static_cast<std::uint8_t>(seed * 31 + index);
    }
    std::array<std::uint8_t, 16> salt{};
    for (std::size_t index = 0; index < salt.size(); ++index) {
        salt[index] = static_cast<std::uint8_t>(seed + index);
    }
    // Only the salt is stored encoded; the key stays raw so a client can sign with it, and
    // apiAuthJson encodes it when writing.
    credentials.saltBase64 = support::base64Encode(salt);
    return credentials;
}

std::string TestCredentials::apiAuthJson() const {
    // The raw key goes in as the hash, with protection enabled, so the API checks proofs against
    // the same key the client signs with.
    return APIJSON::encode(ApiAuthConfig{true, support::base64Encode(key), saltBase64}).value();
}

// The counter is pre-incremented, so the first request after useSession carries counter 1 and each
// later call one more; lastCounter then reports the value just sent.
void ApiClientState::signWithSession(HttpRequest& request) {
    signWithSession(request, ++counter_);
}

// This also uses up a counter, so the following signWithSession moves on to the next one.
void ApiClientState::signWithDeadline(HttpRequest& request, std::optional<std::int64_t> deadline) {
    signWithSession(request, ++counter_, deadline);
}

// This overload is const and leaves counter_ alone: the caller picks the counter, so a test can
// reuse one or jump ahead of the session's sequence.
void ApiClientState::signWithSession(HttpRequest& request, std::uint64_t counter) const {
    signWithSession(request, counter, deadline());
}

void ApiClientState::signWithSession(HttpRequest& request, std::uint64_t counter,
                                     std::optional<std::int64_t> deadline) const {
    // The field is appended, so signing one request twice leaves two Authorization fields. Method,
    // target and body are fed into the proof as they are now, so a request changed after signing
    // no longer matches its proof.
    request.headers.push_back({"Authorization", daemon::api::ProofScheme::authorizationFor(
                                                    key_, request.method, request.target, request.body,
                                                    SessionCredential{sessionId_, counter}, deadline)});
}

void ApiClientState::signWithNonce(HttpRequest& request, const std::string& nonce) const {
    // A nonce credential carries no counter and is only used to open a session.
    request.headers.push_back({"Authorization", daemon::api::ProofScheme::authorizationFor(
                                                    key_, request.method, request.target, request.body,
                                                    NonceCredential{nonce}, deadline())});
}

std::int64_t ApiClientState::deadline() const {
    // The deadline moves only when the clock does; on the harness's ManualClock it stays fixed
    // until advance is called.
    return daemon::api::Clock::milliseconds(clock_->now()) + allowance.count();
}

ControlApiHarness::ControlApiHarness() {
    // keys must exist before api, which is handed a reference to it. The callback captures `this`,
    // so the key source's log lines land in logLines for the harness's lifetime.
    keys = std::make_unique<daemon::api::ApiAuthKeySource>(
        [this](const std::string& line) { logLines.push_back(line); }, apiAuthFile());
    daemon::api::ControlApi::Options options;
    // The names the tests send as Host, the one under .local included.
    options.guard = daemon::api::BrowserGuard([] {
        return std::vector<std::string>{"workstation", "mymachine"};
    });
    // The API reads time from the harness's ManualClock, so session and deadline checks see time
    // pass only when a test calls clock.advance.
    options.clock = &clock;
    // The runner runs tasks inline, so by the time handle returns, any action has already been
    // recorded by the fake ports.
    api = std::make_unique<daemon::api::ControlApi>(fakes.ports(), *keys, runner, std::move(options));
}

void ControlApiHarness::writeApiAuth(const std::string& json) {
    // In a fresh temporary folder the config directory does not exist yet. ASSERT_TRUE in a void
    // function ends the test body early if the owner-only write fails.
    std::filesystem::create_directories(apiAuthFile().parent_path());
    ASSERT_TRUE(support::writeFileAtomically(apiAuthFile(), json, 0600));
}

HttpRequest ControlApiHarness::request(std::string method, std::string target, std::string body,
                                       std::string peer) {
    HttpRequest request;
    // Host must be the first field: plainRequest and the wire tests overwrite headers.front(). For
    // the changing methods Content-Type is the last field, and tests reach it through
    // headers.back().
    request.headers.push_back({"Host", "127.0.0.1:5155"});
    request.secure = true;
    // GET and every other method not listed go out with no Content-Type field.
    if (method == "POST" || method == "PUT" || method == "DELETE") {
        request.headers.push_back({"Content-Type", "application/json"});
    }
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    request.peerAddress = std::move(peer);
    request.peerPort = 40000;
    return request;
}

HttpRequest ControlApiHarness::plainRequest(std::string method, std::string target, std::string body,
                                            std::string peer) {
    HttpRequest plain = request(std::move(method), std::move(target), std::move(body), std::move(peer));
    plain.secure = false;
    // This works only because request() pushes Host first.
    plain.headers.front().value = "127.0.0.1:5154";
    return plain;
}

HttpResponse ControlApiHarness::send(HttpRequest request) {
    // Counting answers catches a handler that never replies as well as one that replies twice.
    // With the inline runner, any reply arrives before handle returns.
    int answers = 0;
    HttpResponse answer;
    api->handle(std::move(request), [&](HttpResponse response) {
        ++answers;
        answer = std::move(response);
    });
    // With no answer, a default HttpResponse is returned, so the caller's own status checks fail
    // as well.
    EXPECT_EQ(answers, 1) << "a request must be answered exactly once";
    return answer;
}

std::string ControlApiHarness::nonce(const std::string& peer) {
    // The challenge comes from the same peer that will send the signed request, because
    // openSession passes its own peer here.
    const auto response = send(request("GET", "/api/v1/auth/challenge", {}, peer));
    EXPECT_EQ(response.status, 200) << response.body;
    const auto challenge = APIJSON::decoder().decode<daemon::api::AuthChallengeResponse>(response.body);
    EXPECT_TRUE(challenge && challenge->nonce) << response.body;
    // EXPECT rather than ASSERT lets the test go on with an empty nonce, and the signed request
    // made with it is then refused.
    return challenge && challenge->nonce ? *challenge->nonce : std::string();
}

void ControlApiHarness::openSession(ApiClientState& client, const std::string& peer) {
    auto open = request("POST", "/api/v1/auth/session", {}, peer);
    // The nonce must be fetched before signing, since it is part of the proof.
    client.signWithNonce(open, nonce(peer));
    const auto response = send(open);
    ASSERT_EQ(response.status, 201) << response.body;
    const auto session = APIJSON::decoder().decode<daemon::api::SessionResponse>(response.body);
    ASSERT_TRUE(session) << response.body;
    // useSession resets the counter to 0, so the next signWithSession sends counter 1.
    client.useSession(session->sessionId);
}

std::string wireForm(const HttpRequest& request) {
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    for (const auto& field : request.headers) {
        text += field.name + ": " + field.value + "\r\n";
    }
    // Content-Length is always appended from the body size, even for an empty body; for example, a
    // 15-byte body gives "Content-Length: 15".
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
    return text;
}

// Names must match exactly, including case, and the first matching field wins. A missing field and
// an empty one both give "".
std::string headerOf(const HttpResponse& response, std::string_view name) {
    for (const auto& field : response.headers) {
        if (field.name == name) {
            return field.value;
        }
    }
    return {};
}

std::string errorOf(const HttpResponse& response) {
    const auto error = APIJSON::decoder().decode<ErrorResponse>(response.body);
    // Text comes back only when the body decodes as an ErrorResponse with a false status; a
    // success body or a body that is not JSON gives "".
    return error && !error->status ? error->error : std::string();
}

} // namespace lumivane::testing
