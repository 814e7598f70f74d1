#pragma once

#include "lumivane/daemon/api/ApiAuthKeySource.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/daemon/api/Clock.h"
#include "lumivane/daemon/api/FailureRateLimiter.h"
#include "lumivane/daemon/api/NonceIssuer.h"
#include "lumivane/daemon/api/SessionTable.h"
#include "lumivane/daemon/http/HttpExchange.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::daemon::api {

// The API's authentication (docs/api.md, "Authentication"): the challenge, the check of a
// request's proof with all that it is bound to, the sessions, and the rate limit on failures.
// Every check is a few hashes and table look-ups, cheap enough for the server's event
// thread; PBKDF2 never runs here.
class RequestAuthenticator {
public:
    struct Limits {
        FailurePolicy failures{};
        std::chrono::seconds sessionIdleTimeout = SessionTable::defaultIdleTimeout;
        std::size_t sessionCapacity = SessionTable::defaultCapacity;
        std::size_t usedNonceCapacity = NonceIssuer::defaultCapacity;
    };

    // The outcome of a check. A refusal names its status and ErrorResponse text, and what the
    // log line should say about it (never a proof or a key).
    struct Decision {
        bool allowed = false;
        bool protectionActive = false;
        std::uint64_t generation = 0;
        int status = 0;
        std::string error;
        std::optional<std::chrono::seconds> retryAfter;
        std::string logNote;
    };

    RequestAuthenticator(ApiAuthKeySource& keys, const Clock& clock, Limits limits);

    // The answer to every control request while a damaged api-auth.json keeps protection on
    // with the key unknown (503).
    static constexpr std::string_view keyUnknownError =
        "API password file damaged; set a new API password on the server";

    // The answer to every control request while no password is set (403).
    static constexpr std::string_view remoteControlOffError =
        "Remote control is off: set a password in Lumivane Server";

    // What a client needs for its first proof; a refusal (503) while the key is unknown, and
    // when no nonce can be made (the random source failed).
    std::expected<AuthChallengeResponse, Decision> challenge();

    // How far ahead of the daemon's clock a request's deadline may lie.
    static constexpr std::chrono::milliseconds maximumDeadlineAhead{60'000};
    // The status of a request refused for its deadline: no other refusal uses it, and no HTTP
    // client repeats it on its own.
    static constexpr int deadlineStatus = 422;

    // Whether the request may go on. Without active protection none may (no password, no
    // remote control); with the key unknown none may either; otherwise it needs a valid proof
    // with a fresh nonce or the next counter of a live session, and a peer that failed too
    // often is refused until its back-off has passed. A request that changes something (any
    // method but GET) must name a deadline, and any deadline named must not have passed nor
    // lie more than maximumDeadlineAhead ahead.
    Decision authenticate(const http::HttpRequest& request);

    // A session for a client that has just authenticated under `generation`.
    std::optional<SessionResponse> openSession(std::uint64_t generation);

    FailureRateLimiter& failureLimiter() { return failures_; }

private:
    static Decision keyUnknown();
    Decision refuse(const http::HttpRequest& request, std::string_view error, std::string_view reason);
    std::optional<Decision> refuseForDeadline(const http::HttpRequest& request,
                                              std::optional<std::int64_t> deadline) const;

    ApiAuthKeySource& keys_;
    const Clock& clock_;
    FailureRateLimiter failures_;
    NonceIssuer nonces_;
    SessionTable sessions_;
};

} // namespace lumivane::daemon::api
