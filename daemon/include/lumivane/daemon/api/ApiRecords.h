#pragma once

// The control API's own JSON records, for answers the shared records have no form for. They
// go through APIJSON like every other record: compact, members sorted by name, read strictly.

#include "lumivane/ApiModels.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumivane::daemon::api {

// GET /api/v1/auth/challenge: what a client needs to prove that it knows the password.
struct AuthChallengeResponse {
    bool protectionActive;
    // The four below are present exactly when protection is active.
    std::optional<std::string> salt;        // Base64 of the 16-byte salt of api-auth.json
    std::optional<std::int64_t> iterations; // PBKDF2 rounds
    std::optional<std::string> nonce;       // single-use, lower-case hex
    std::optional<std::int64_t> serverTime; // the daemon's clock in ms, for request deadlines
    bool operator==(const AuthChallengeResponse&) const = default;
};

// POST /api/v1/auth/session.
struct SessionResponse {
    std::string sessionId;           // lower-case hex
    std::int64_t idleTimeoutSeconds; // the session ends after this long without a request
    std::int64_t serverTime;         // the daemon's clock in ms, for request deadlines
    bool status;
    bool operator==(const SessionResponse&) const = default;
};

// POST /api/v1/power/{action} and GET /api/v1/power/pending.
struct PowerStateResponse {
    std::optional<PendingPowerActionInfo> pending; // null when nothing is pending
    bool status;
    bool operator==(const PowerStateResponse&) const = default;
};

// DELETE /api/v1/power/pending.
struct PowerCancelResponse {
    bool cancelled; // false when nothing was pending
    bool status;
    bool operator==(const PowerCancelResponse&) const = default;
};

nlohmann::json toJSON(const AuthChallengeResponse& value);
nlohmann::json toJSON(const SessionResponse& value);
nlohmann::json toJSON(const PowerStateResponse& value);
nlohmann::json toJSON(const PowerCancelResponse& value);
void fromJSON(const nlohmann::json& json, AuthChallengeResponse& value);
void fromJSON(const nlohmann::json& json, SessionResponse& value);
void fromJSON(const nlohmann::json& json, PowerStateResponse& value);
void fromJSON(const nlohmann::json& json, PowerCancelResponse& value);

} // namespace lumivane::daemon::api
