/*
 * Converts the API's response records to and from JSON. toJSON writes optional members only when
 * they are set, except pending, which is always present as either an object or null. Each fromJSON
 * reads every field through JSONObjectReader and assigns value in one step only after all of them
 * are read.
 */
#include "lumivane/daemon/api/ApiRecords.h"

namespace lumivane::daemon::api {

nlohmann::json toJSON(const AuthChallengeResponse& value) {
    nlohmann::json object{{"protectionActive", value.protectionActive}};
    if (value.salt) {
        object["salt"] = *value.salt;
    }
    if (value.iterations) {
        object["iterations"] = *value.iterations;
    }
    if (value.nonce) {
        object["nonce"] = *value.nonce;
    }
    if (value.serverTime) {
        object["serverTime"] = *value.serverTime;
    }
    return object;
}

nlohmann::json toJSON(const SessionResponse& value) {
    return {
        {"sessionId", value.sessionId},
        {"idleTimeoutSeconds", value.idleTimeoutSeconds},
        {"serverTime", value.serverTime},
        {"status", value.status},
    };
}

nlohmann::json toJSON(const PowerStateResponse& value) {
    // A missing pending action is written as an explicit null, not left out.
    return {
        {"pending", value.pending ? toJSON(*value.pending) : nlohmann::json(nullptr)},
        {"status", value.status},
    };
}

nlohmann::json toJSON(const PowerCancelResponse& value) {
    return {{"cancelled", value.cancelled}, {"status", value.status}};
}

void fromJSON(const nlohmann::json& json, AuthChallengeResponse& value) {
    const JSONObjectReader reader(json, "AuthChallengeResponse");
    value = AuthChallengeResponse{
        .protectionActive = reader.requiredBool("protectionActive"),
        .salt = reader.optionalString("salt"),
        .iterations = reader.optionalInteger("iterations"),
        .nonce = reader.optionalString("nonce"),
        .serverTime = reader.optionalInteger("serverTime"),
    };
}

void fromJSON(const nlohmann::json& json, SessionResponse& value) {
    const JSONObjectReader reader(json, "SessionResponse");
    value = SessionResponse{
        .sessionId = reader.requiredString("sessionId"),
        .idleTimeoutSeconds = reader.requiredInteger("idleTimeoutSeconds"),
        .serverTime = reader.requiredInteger("serverTime"),
        .status = reader.requiredBool("status"),
    };
}

void fromJSON(const nlohmann::json& json, PowerStateResponse& value) {
    const JSONObjectReader reader(json, "PowerStateResponse");
    std::optional<PendingPowerActionInfo> pending;
    const auto member = json.find("pending");
    // A missing member and a null one both mean no pending action; only a present, non-null member
    // is read as an object.
    if (member != json.end() && !member->is_null()) {
        PendingPowerActionInfo info{};
        fromJSON(reader.requiredObject("pending"), info);
        pending = std::move(info);
    }
    value = PowerStateResponse{.pending = std::move(pending), .status = reader.requiredBool("status")};
}

void fromJSON(const nlohmann::json& json, PowerCancelResponse& value) {
    const JSONObjectReader reader(json, "PowerCancelResponse");
    value = PowerCancelResponse{
        .cancelled = reader.requiredBool("cancelled"),
        .status = reader.requiredBool("status"),
    };
}

} // namespace lumivane::daemon::api
