/*
 * Sets up a signed session with the daemon's control API for benchmarks, then sends requests on
 * one kept-alive TLS connection. protectWithRandomKey writes a fresh random key and salt into
 * api-auth.json and returns the key used for signing. The SignedClient constructor fetches an
 * unsigned challenge, notes the daemon's clock, and posts a nonce-signed request for a session id.
 * After that, get and post sign each request with that id and a counter that goes up by one per
 * signed request, and post also sets a deadline in the daemon's clock. Any failed step ends the
 * process with exit status 2 through fail.
 */
#include "SignedClient.h"

#include "lumivane/ApiAuthConfig.h"
#include "lumivane/ApiModels.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Base64.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <openssl/rand.h>

namespace lumivane::bench {

namespace ProofScheme = daemon::api::ProofScheme;

namespace {

// The deadline is set ten seconds past the daemon's estimated current time.
constexpr std::int64_t deadlineAllowanceMilliseconds = 10'000;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "benchmark client: " << message << '\n';
    std::exit(2);
}

} // namespace

ProofScheme::Key protectWithRandomKey(const std::filesystem::path& configFolder) {
    ProofScheme::Key key{};
    std::array<std::uint8_t, 16> salt{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    std::filesystem::create_directories(configFolder);
    if (!support::writeFileAtomically(
            configFolder / "api-auth.json",
            APIJSON::encode(ApiAuthConfig{true, support::base64Encode(key), support::base64Encode(salt)})
                .value())) {
        fail("cannot write api-auth.json");
    }
    return key;
}

std::string requestText(const std::string& method, const std::string& target,
                        const std::string& authorization) {
    // Only Host is sent, with no Connection header, so an HTTP/1.1 server keeps the connection
    // open for the next request that ask sends.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (method != "GET") {
        // A non-GET declares an empty JSON body with Content-Length 0, so the server reads no body
        // and the next request can follow at once.
        text += "Content-Type: application/json\r\nContent-Length: 0\r\n";
    }
    if (!authorization.empty()) {
        text += "Authorization: " + authorization + "\r\n";
    }
    return text + "\r\n";
}

std::pair<int, std::string> ask(testing::RawConnection& connection, const std::string& request) {
    if (!connection.send(request)) {
        fail("the daemon closed a connection");
    }
    // Waits up to 60 seconds for one answer; no answer is treated the same as a closed connection.
    auto answers = connection.readAnswers(1, std::chrono::seconds(60));
    if (answers.empty()) {
        fail("the daemon closed a connection");
    }
    return {answers.front().status, std::move(answers.front().body)};
}

SignedClient::SignedClient(std::uint16_t tlsPort, const ProofScheme::Key& key)
    : connection_(tlsPort, "127.0.0.1", testing::RawConnection::Transport::tls), key_(key) {
    // The challenge request goes unsigned, and both its nonce and serverTime must be present or
    // the benchmark ends.
    const auto challenge = APIJSON::decoder().decode<daemon::api::AuthChallengeResponse>(
        ask(connection_, requestText("GET", "/api/v1/auth/challenge", "")).second);
    if (!challenge || !challenge->nonce || !challenge->serverTime) {
        fail("no challenge");
    }
    // serverTime_ together with the steady-clock moment it was read lets deadline() estimate the
    // daemon's clock later without asking it again.
    serverTime_ = *challenge->serverTime;
    serverTimeRead_ = std::chrono::steady_clock::now();
    // The session request is signed with the challenge's nonce instead of a session counter and
    // carries a deadline; success means status 201 and a decodable body.
    const auto [status, body] =
        ask(connection_, requestText("POST", "/api/v1/auth/session",
                                     ProofScheme::authorizationFor(
                                         key_, "POST", "/api/v1/auth/session", "",
                                         ProofScheme::NonceCredential{*challenge->nonce}, deadline())));
    const auto session = APIJSON::decoder().decode<daemon::api::SessionResponse>(body);
    if (status != 201 || !session) {
        fail("no session: " + body);
    }
    sessionId_ = session->sessionId;
}

std::int64_t SignedClient::deadline() const {
    // Example: a server time of 1,000,000 ms read 2,500 ms ago gives 1,000,000 + 2,500 + 10,000 =
    // 1,012,500; the steady clock keeps changes to this machine's wall clock out of the estimate.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - serverTimeRead_);
    return serverTime_ + elapsed.count() + deadlineAllowanceMilliseconds;
}

int SignedClient::get(const std::string& target, bool sign) {
    // Pre-increment makes the first signed request use counter 1, and an unsigned GET leaves the
    // counter alone, so signed requests stay consecutive; a signed GET carries no deadline.
    const std::string authorization =
        sign ? ProofScheme::authorizationFor(key_, "GET", target, "",
                                             ProofScheme::SessionCredential{sessionId_, ++counter_},
                                             std::nullopt)
             : std::string();
    return ask(connection_, requestText("GET", target, authorization)).first;
}

std::pair<int, std::string> SignedClient::post(const std::string& target) {
    // POSTs draw from the same counter as signed GETs and get a fresh deadline each time.
    const std::string authorization = ProofScheme::authorizationFor(
        key_, "POST", target, "", ProofScheme::SessionCredential{sessionId_, ++counter_}, deadline());
    return ask(connection_, requestText("POST", target, authorization));
}

} // namespace lumivane::bench
