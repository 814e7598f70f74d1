/*
 * Converts the link's requests and server messages to and from compact JSON text, giving each
 * direction an encode and a decode function. Encoding builds an nlohmann::json object by visiting
 * the message variant and then serializes it with dump. Decoding parses with APIJSON's decoder,
 * then reads members through JSONObjectReader. Any member that is missing or out of range throws
 * JSONError, through invalid or the reader. Each public decoder catches that error and returns it
 * as the unexpected value. The wire names in the error-kind table, the op strings and the mode and
 * kind strings must stay the same on both sides.
 */
#include "lumivane/daemon/link/ActionLinkWire.h"

#include "Overloaded.h"
#include "lumivane/daemon/api/ControlCommands.h"

#include <array>
#include <utility>

namespace lumivane::daemon::link {

namespace {

using actions::ActionError;
using actions::ActionErrorKind;
using actions::PendingPowerAction;

// Used in both directions: errorKindName looks up the name when encoding, and replyFrom looks up
// the kind when decoding. A kind added here therefore round-trips, and a kind missing here is sent
// as "failed".
constexpr std::array<std::pair<ActionErrorKind, std::string_view>, 4> errorKindNames{{
    {ActionErrorKind::noActiveSession, "noActiveSession"},
    {ActionErrorKind::notAvailable, "notAvailable"},
    {ActionErrorKind::failed, "failed"},
    {ActionErrorKind::serviceUnavailable, "serviceUnavailable"},
}};

std::string_view errorKindName(ActionErrorKind kind) {
    for (const auto& [value, name] : errorKindNames) {
        if (value == kind) {
            return name;
        }
    }
    // Reached only for a kind not listed in the table, so any such kind goes out as the generic
    // failure.
    return "failed";
}

// The root helper's wire writes its replies the same way: APIJSON's compact sorted form, with
// bytes that are not UTF-8 replaced rather than refused.
std::string dump(const nlohmann::json& message) {
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// At most `limit` bytes of `text`, cut before a character rather than inside one.
std::string cutText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so this steps back to the lead byte of
    // the character that would be split. For "é" (0xC3 0xA9) with limit 1, text[1] is 0xA9, end
    // drops to 0 and the result is empty.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0U) == 0x80U) {
        --end;
    }
    return text.substr(0, end);
}

[[noreturn]] void invalid(std::string description) {
    // The decode functions catch this and return it as their error, so any helper can stop at the
    // first bad member without passing the error back up.
    throw JSONError{std::move(description)};
}

// A whole number of seconds the ports accept: from `least` up to the API's own limit.
std::chrono::seconds secondsWithin(const JSONObjectReader& reader, std::string_view name,
                                   std::int64_t least) {
    const std::int64_t value = reader.requiredInteger(name);
    // The upper bound is api::maximumDelay and the lower bound depends on the caller. The
    // keep-awake seconds pass 1, so 0 throws. The power delay passes 0, so 0 is accepted.
    if (value < least || value > api::maximumDelay.count()) {
        invalid(std::string(name) + ": out of range");
    }
    return std::chrono::seconds(value);
}

nlohmann::json pendingJSON(const std::optional<PendingPowerAction>& pending) {
    if (!pending) {
        return nullptr;
    }
    // dueAt goes out as a count of nanoseconds since the system_clock epoch, and pendingFrom turns
    // that count back into a time_point.
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(pending->dueAt.time_since_epoch());
    return {{"action", PowerActions::rawValue(pending->action)}, {"dueAt", since.count()}};
}

std::optional<PendingPowerAction> pendingFrom(const nlohmann::json& message, std::string_view name) {
    const auto found = message.find(name);
    // An absent member and an explicit null both mean that no power action is pending.
    if (found == message.end() || found->is_null()) {
        return std::nullopt;
    }
    const JSONObjectReader reader(*found, "pending");
    const auto action = PowerActions::fromRawValue(reader.requiredString("action"));
    if (!action) {
        invalid("pending.action: unknown power action");
    }
    const std::chrono::nanoseconds since(reader.requiredInteger("dueAt"));
    // duration_cast truncates if system_clock ticks are coarser than nanoseconds, so the decoded
    // time can be slightly earlier than the one sent.
    return PendingPowerAction{
        .action = *action,
        .dueAt = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since)),
    };
}

nlohmann::json keepAwakeModeJSON(const KeepAwakeDurationMode& mode) {
    // These "mode" and "seconds" keys are merged into the top level of a request by encodeRequest.
    // That is why keepAwakeModeFrom reads them from the request's own reader.
    return std::visit(Overloaded{
                          [](const KeepAwakeDurationMode::Timed& timed) -> nlohmann::json {
                              return {{"mode", "timed"}, {"seconds", timed.seconds}};
                          },
                          [](const KeepAwakeDurationMode::Indefinite&) -> nlohmann::json {
                              return {{"mode", "indefinite"}};
                          },
                          [](const KeepAwakeDurationMode::Off&) -> nlohmann::json {
                              return {{"mode", "off"}};
                          },
                      },
                      mode.value);
}

KeepAwakeDurationMode keepAwakeModeFrom(const JSONObjectReader& reader) {
    const std::string mode = reader.requiredString("mode");
    if (mode == "timed") {
        // A timed mode needs at least one second and at most api::maximumDelay.
        return KeepAwakeDurationMode::timed(secondsWithin(reader, "seconds", 1).count());
    }
    if (mode == "indefinite") {
        return KeepAwakeDurationMode::indefinite();
    }
    if (mode == "off") {
        return KeepAwakeDurationMode::off();
    }
    // Any other mode string throws, so the function never falls off its end.
    invalid("mode: unknown keep-awake mode");
}

// The "kind" strings here are the ones valueFrom dispatches on.
nlohmann::json valueJSON(const ReplyValue& value) {
    return std::visit(
        Overloaded{
            [](const Done&) -> nlohmann::json {
                return {{"kind", "done"}};
            },
            [](const KeepAwakeApplied& applied) -> nlohmann::json {
                return {{"kind", "keepAwake"}, {"keepAwake", toJSON(applied.state)}};
            },
            [](const PowerRequested& requested) -> nlohmann::json {
                return {{"kind", "powerRequested"}, {"pending", pendingJSON(requested.pending)}};
            },
            [](const PowerCancelled& cancelled) -> nlohmann::json {
                return {{"kind", "powerCancelled"}, {"wasPending", cancelled.wasPending}};
            },
        },
        value);
}

ReplyValue valueFrom(const nlohmann::json& json) {
    const JSONObjectReader reader(json, "value");
    const std::string kind = reader.requiredString("kind");
    if (kind == "done") {
        return Done{};
    }
    if (kind == "keepAwake") {
        KeepAwakeApplied applied;
        fromJSON(reader.requiredObject("keepAwake"), applied.state);
        return applied;
    }
    if (kind == "powerRequested") {
        // The pending member is looked up in the value object itself, and null or absent decodes
        // to no pending action.
        return PowerRequested{pendingFrom(json, "pending")};
    }
    if (kind == "powerCancelled") {
        return PowerCancelled{reader.requiredBool("wasPending")};
    }
    invalid("value.kind: unknown kind");
}

Reply replyFrom(const nlohmann::json& message, const JSONObjectReader& reader) {
    Reply reply{.id = reader.requiredInteger("id"), .result = Done{}};
    // "error" must be present even on success, where it is null. encodeServerMessage always writes
    // it, so a reply without it is rejected.
    if (!message.contains("error")) {
        invalid("reply.error: required member is missing");
    }
    if (message["error"].is_null()) {
        // A null error means success, and the result then comes from the required "value" object.
        reply.result = valueFrom(reader.requiredObject("value"));
        return reply;
    }
    const JSONObjectReader error(reader.requiredObject("error"), "error");
    const std::string kindName = error.requiredString("kind");
    // An error kind is matched by its wire name, and a name missing from the table throws instead
    // of being read as "failed".
    for (const auto& [kind, name] : errorKindNames) {
        if (name == kindName) {
            reply.result = std::unexpected(ActionError{kind, error.requiredString("message")});
            return reply;
        }
    }
    invalid("error.kind: unknown error kind");
}

LinkState stateFrom(const nlohmann::json& message, const JSONObjectReader& reader) {
    LinkState state;
    fromJSON(reader.requiredObject("keepAwake"), state.keepAwake);
    state.pending = pendingFrom(message, "pending");
    // Battery is optional: if it is missing or null, state.battery stays empty.
    if (const auto found = message.find("battery"); found != message.end() && !found->is_null()) {
        BatteryInfo battery{};
        fromJSON(*found, battery);
        state.battery = battery;
    }
    return state;
}

} // namespace

// These names are the exact "op" strings that decodeRequest dispatches on.
std::string_view operationName(const Operation& operation) {
    return std::visit(Overloaded{
                          [](const LockScreen&) { return std::string_view("lockScreen"); },
                          [](const PressMediaKey&) { return std::string_view("pressMediaKey"); },
                          [](const ApplyKeepAwake&) { return std::string_view("applyKeepAwake"); },
                          [](const RequestPower&) { return std::string_view("requestPower"); },
                          [](const CancelPower&) { return std::string_view("cancelPower"); },
                      },
                      operation);
}

std::string encodeRequest(const Request& request) {
    nlohmann::json message = {{"id", request.id}, {"op", operationName(request.operation)}};
    std::visit(Overloaded{
                   [](const LockScreen&) {},
                   [&](const PressMediaKey& press) { message["key"] = MediaKeys::rawValue(press.key); },
                   [&](const ApplyKeepAwake& apply) { message.update(keepAwakeModeJSON(apply.mode)); },
                   [&](const RequestPower& power) {
                       // Actions travel as PowerActions' raw values and the delay as whole
                       // seconds, which decodeRequest reads back with the same keys.
                       message["action"] = PowerActions::rawValue(power.action);
                       message["delay"] = power.delay.count();
                   },
                   [](const CancelPower&) {},
               },
               request.operation);
    return dump(message);
}

std::expected<Request, JSONError> decodeRequest(std::string_view message) {
    auto document = APIJSON::decoder().parse(message);
    if (!document) {
        return std::unexpected(document.error());
    }
    try {
        const JSONObjectReader reader(*document, "request");
        Request request{.id = reader.requiredInteger("id"), .operation = LockScreen{}};
        // Ids must be zero or more, because negative ids are refused.
        if (request.id < 0) {
            invalid("request.id: out of range");
        }
        const std::string op = reader.requiredString("op");
        if (op == "lockScreen") {
            request.operation = LockScreen{};
        } else if (op == "pressMediaKey") {
            const auto key = MediaKeys::fromRawValue(reader.requiredString("key"));
            if (!key) {
                invalid("request.key: unknown media key");
            }
            request.operation = PressMediaKey{*key};
        } else if (op == "applyKeepAwake") {
            request.operation = ApplyKeepAwake{keepAwakeModeFrom(reader)};
        } else if (op == "requestPower") {
            const auto action = PowerActions::fromRawValue(reader.requiredString("action"));
            if (!action) {
                invalid("request.action: unknown power action");
            }
            // A power delay of zero is accepted, unlike the keep-awake seconds. Both are capped at
            // api::maximumDelay.
            request.operation = RequestPower{*action, secondsWithin(reader, "delay", 0)};
        } else if (op == "cancelPower") {
            request.operation = CancelPower{};
        } else {
            invalid("request.op: unknown operation");
        }
        return request;
    } catch (const JSONError& error) {
        return std::unexpected(error);
    }
}

std::string encodeServerMessage(const ServerMessage& message) {
    return dump(std::visit(
        Overloaded{
            [](const Reply& reply) -> nlohmann::json {
                // "error" starts as null so that it is present on success too, which replyFrom
                // requires.
                nlohmann::json json = {{"type", "reply"}, {"id", reply.id}, {"error", nullptr}};
                if (reply.result) {
                    json["value"] = valueJSON(*reply.result);
                } else {
                    // The message is cut to maximumErrorMessage bytes on a character boundary, so
                    // a long text cannot split a UTF-8 sequence.
                    json["error"] = {{"kind", errorKindName(reply.result.error().kind)},
                                     {"message", cutText(reply.result.error().message, maximumErrorMessage)}};
                }
                return json;
            },
            [](const LinkState& state) -> nlohmann::json {
                return {{"type", "state"},
                        {"keepAwake", toJSON(state.keepAwake)},
                        {"pending", pendingJSON(state.pending)},
                        {"battery", state.battery ? toJSON(*state.battery) : nlohmann::json(nullptr)}};
            },
        },
        message));
}

std::expected<ServerMessage, JSONError> decodeServerMessage(std::string_view message) {
    auto document = APIJSON::decoder().parse(message);
    if (!document) {
        return std::unexpected(document.error());
    }
    try {
        const JSONObjectReader reader(*document, "message");
        const std::string type = reader.requiredString("type");
        if (type == "reply") {
            return replyFrom(*document, reader);
        }
        if (type == "state") {
            return stateFrom(*document, reader);
        }
        // Only "reply" and "state" are known, and any other type is rejected through the catch
        // below.
        invalid("message.type: unknown type");
    } catch (const JSONError& error) {
        return std::unexpected(error);
    }
}

} // namespace lumivane::daemon::link
