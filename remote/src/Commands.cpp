/*
 * Carries out a parsed Command against a daemon through ApiClient and prints the result, and also
 * prints the daemons found by browsing. Each command maps to one HTTP method and API path, except
 * status, which chains three reads. Each answer is decoded into its API record before anything is
 * printed, so a body the record cannot hold becomes a failed RemoteError. With --json the decoded
 * records are written back through toJSON() and printableJson(). Otherwise short English lines are
 * printed, with all text from the daemon passed through printableText().
 */
#include "lumivane/remote/Commands.h"

#include "lumivane/ApiModels.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/remote/PrintableText.h"

#include <string>

namespace lumivane::remote {

namespace {

using daemon::api::PowerCancelResponse;
using daemon::api::PowerStateResponse;

// The decoder's error description is made printable before it enters the message.
template <typename Record> std::expected<Record, RemoteError> decoded(const std::string& body) {
    auto record = APIJSON::decoder().decode<Record>(body);
    if (!record) {
        return std::unexpected(
            RemoteError{ExitStatus::failed, "The daemon's answer is not the API's: " +
                                                printableText(record.error().description)});
    }
    return std::move(*record);
}

// Example: percent 80, charging false and onAcPower true give "80 %, not charging, on AC power".
// Unknown fields are left out, and an available battery without a percent shows "present".
std::string describe(const BatteryInfo& battery) {
    if (!battery.available) {
        return "not available";
    }
    std::string text = battery.percent ? std::to_string(*battery.percent) + " %" : "present";
    if (battery.charging) {
        text += *battery.charging ? ", charging" : ", not charging";
    }
    if (battery.onAcPower) {
        text += *battery.onAcPower ? ", on AC power" : ", on battery power";
    }
    return text;
}

std::string describe(const KeepAwakeInfo& keepAwake) {
    if (!keepAwake.active) {
        return "off";
    }
    // expiresAt is shown as the daemon sent it, without reformatting.
    return keepAwake.expiresAt ? "on until " + printableText(*keepAwake.expiresAt)
                               : "on until told otherwise";
}

std::string describe(const PowerStateResponse& power) {
    // Otherwise it prints the action and its due time joined by " at ".
    if (!power.pending) {
        return "none";
    }
    return printableText(power.pending->action) + " at " + printableText(power.pending->dueAt);
}

// Runs one request and hands its decoded record to `print`, or prints the body with --json.
template <typename Record, typename Print>
std::expected<void, RemoteError> request(ApiClient& api, const std::string& method, const std::string& target,
                                         const std::string& body, bool json, std::ostream& out, Print print) {
    // A failure from call() is passed on unchanged.
    const auto answer = api.call(method, target, body);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    const auto record = decoded<Record>(*answer);
    if (!record) {
        return std::unexpected(record.error());
    }
    // With --json the decoded record is re-encoded, not the raw body, so only an answer that
    // decoded is printed, in toJSON()'s form.
    if (json) {
        out << printableJson(toJSON(*record)) << '\n';
    } else {
        print(*record);
    }
    return {};
}

// One request's decoded answer.
template <typename Record>
std::expected<Record, RemoteError> fetch(ApiClient& api, const std::string& method,
                                         const std::string& target) {
    // An empty method selects callOpen(), which status uses for /info/version. Any other method
    // goes through call().
    const auto body = method.empty() ? api.callOpen(target) : api.call(method, target);
    if (!body) {
        return std::unexpected(body.error());
    }
    return decoded<Record>(*body);
}

std::expected<void, RemoteError> status(ApiClient& api, bool json, std::ostream& out) {
    // The three requests run in order and stop at the first failure, so nothing is printed unless
    // all three succeed.
    const auto version = fetch<VersionResponse>(api, {}, "/info/version");
    if (!version) {
        return std::unexpected(version.error());
    }
    const auto info = fetch<ControlInfoResponse>(api, "GET", "/api/v1/info");
    if (!info) {
        return std::unexpected(info.error());
    }
    const auto power = fetch<PowerStateResponse>(api, "GET", "/api/v1/power/pending");
    if (!power) {
        return std::unexpected(power.error());
    }
    if (json) {
        // The JSON output is the control info with "version" and "pending" added. "pending" is
        // taken from the encoded power state, so it has the same form the power commands print.
        nlohmann::json document = toJSON(*info);
        document["version"] = version->version;
        document["pending"] = toJSON(*power)["pending"];
        out << printableJson(document) << '\n';
        return {};
    }
    out << "version:    " << printableText(version->version) << '\n'
        << "battery:    " << describe(info->battery) << '\n'
        << "keep-awake: " << describe(info->keepAwake) << '\n'
        << "power:      " << describe(*power) << '\n';
    return {};
}

} // namespace

std::expected<void, RemoteError> runDaemonCommand(const Command& command, ApiClient& api, bool json,
                                                  std::ostream& out) {
    if (std::holds_alternative<StatusCommand>(command)) {
        return status(api, json, out);
    }
    if (std::holds_alternative<LockCommand>(command)) {
        return request<StatusResponse>(api, "POST", "/api/v1/lock", {}, json, out,
                                       [&](const StatusResponse&) { out << "Screen locked.\n"; });
    }
    if (const auto* keepAwake = std::get_if<KeepAwakeCommand>(&command)) {
        const auto print = [&](const KeepAwakeInfo& state) {
            out << "Keep-awake " << describe(state) << ".\n";
        };
        // Zero seconds, from "off" or "0", removes the hold with a DELETE. Any other value sends a
        // PUT carrying the duration.
        if (keepAwake->seconds == 0) {
            return request<KeepAwakeInfo>(api, "DELETE", "/api/v1/keep-awake", {}, json, out, print);
        }
        const std::string body =
            *APIJSON::encoder().encode(KeepAwakeDurationRequest{.duration = keepAwake->seconds});
        return request<KeepAwakeInfo>(api, "PUT", "/api/v1/keep-awake", body, json, out, print);
    }
    if (const auto* media = std::get_if<MediaCommand>(&command)) {
        const std::string key(MediaKeys::rawValue(media->key));
        return request<StatusResponse>(api, "POST", "/api/v1/media/" + key, {}, json, out,
                                       [&](const StatusResponse&) { out << "Pressed " << key << ".\n"; });
    }
    if (const auto* power = std::get_if<PowerCommand>(&command)) {
        const std::string action(PowerActions::rawValue(power->action));
        // A delay of 0 sends an empty body, while a positive delay is sent as the timeout.
        const std::string body =
            power->delaySeconds > 0
                ? *APIJSON::encoder().encode(PowerTimeoutRequest{.timeout = power->delaySeconds})
                : std::string();
        return request<PowerStateResponse>(api, "POST", "/api/v1/power/" + action, body, json, out,
                                           [&](const PowerStateResponse& state) {
                                               // When the answer reports a pending action, that
                                               // action is shown; otherwise only the request is
                                               // confirmed.
                                               if (state.pending) {
                                                   out << "Pending: " << describe(state) << ".\n";
                                               } else {
                                                   out << "Requested " << action << ".\n";
                                               }
                                           });
    }
    if (std::holds_alternative<PowerCancelCommand>(command)) {
        return request<PowerCancelResponse>(api, "DELETE", "/api/v1/power/pending", {}, json, out,
                                            [&](const PowerCancelResponse& answer) {
                                                // cancelled being false is not an error, only a
                                                // different message.
                                                out << (answer.cancelled ? "Pending power action withdrawn.\n"
                                                                         : "No power action was pending.\n");
                                            });
    }
    // Reached by PowerPendingCommand and by any alternative not matched above, and it reads the
    // pending action.
    return request<PowerStateResponse>(api, "GET", "/api/v1/power/pending", {}, json, out,
                                       [&](const PowerStateResponse& state) {
                                           out << "Pending power action: " << describe(state) << ".\n";
                                       });
}

void printDaemons(const std::vector<DiscoveredDaemon>& daemons, bool json, std::ostream& out) {
    if (json) {
        // tlsPort and tlsFingerprint are null when no TLS port is advertised, so a fingerprint
        // never appears without its port.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& daemon : daemons) {
            const auto& advertised = daemon.advertisement;
            list.push_back({
                {"name", daemon.name},
                {"hostName", daemon.hostName},
                {"addresses", daemon.addresses},
                {"port", daemon.port},
                {"version", advertised.version},
                {"apiVersion", advertised.apiVersion},
                {"passwordRequired", advertised.passwordRequired},
                {"tlsPort", advertised.tlsPort ? nlohmann::json(*advertised.tlsPort) : nlohmann::json()},
                {"tlsFingerprint",
                 advertised.tlsPort ? nlohmann::json(advertised.tlsFingerprint) : nlohmann::json()},
            });
        }
        out << printableJson(list) << '\n';
        return;
    }
    // Only the text form reports an empty result; in JSON it is an empty array.
    if (daemons.empty()) {
        out << "No daemon found on the network.\n";
        return;
    }
    for (const auto& daemon : daemons) {
        const auto& advertised = daemon.advertisement;
        std::string addresses;
        for (const auto& address : daemon.addresses) {
            // Addresses are joined with ", ", each one made printable.
            addresses += (addresses.empty() ? "" : ", ") + printableText(address);
        }
        out << printableText(daemon.name) << '\n'
            << "  host:      " << printableText(daemon.hostName) << '\n'
            << "  addresses: " << addresses << '\n'
            << "  port:      " << daemon.port
            << (advertised.tlsPort ? " (TLS " + std::to_string(*advertised.tlsPort) + ")"
                                   : std::string(" (no TLS)"))
            << '\n'
            << "  version:   " << printableText(advertised.version) << '\n'
            << "  password:  " << (advertised.passwordRequired ? "required" : "not required") << '\n';
        // The fingerprint is shown only with a TLS port. It is the value announced on the network,
        // not one checked against a pin.
        if (advertised.tlsPort) {
            out << "  TLS SHA-256 (as advertised): " << printableText(advertised.tlsFingerprint) << '\n';
        }
    }
}

} // namespace lumivane::remote
