/*
 * Turns the local channel's messages into single JSON lines that end in a newline, and turns such
 * lines back into values. Events (activity, cancelled, error) travel as one variant. Encoding
 * visits the variant to pick the matching toJSON overload here. Decoding parses the line, then
 * branches on the "event" field. Field errors are thrown as JSONError inside eventFromJSON and
 * come back to callers as an unexpected value, never as an exception.
 */
#include "lumivane/LocalChannel.h"

namespace lumivane {

namespace {

// The one wire name for the cancel request, used by both encodeLocalRequest and decodeLocalRequest
// so the two agree.
constexpr std::string_view cancelPendingRequest = "cancel-pending";

nlohmann::json toJSON(const LocalActivity& value) {
    return {
        {"event", "activity"},
        {"keepAwake", lumivane::toJSON(value.keepAwake)},
        {"pending", value.pending ? lumivane::toJSON(*value.pending) : nlohmann::json(nullptr)},
        {"protectionActive", value.protectionActive},
    };
}

nlohmann::json toJSON(const LocalCancelResult& value) {
    return {{"event", "cancelled"}, {"cancelled", value.cancelled}};
}

nlohmann::json toJSON(const LocalChannelError& value) {
    return {{"event", "error"}, {"error", value.error}};
}

LocalChannelEvent eventFromJSON(const nlohmann::json& json) {
    const JSONObjectReader reader(json, "LocalChannelEvent");
    const std::string event = reader.requiredString("event");
    if (event == "activity") {
        LocalActivity activity{};
        fromJSON(reader.requiredObject("keepAwake"), activity.keepAwake);
        // A missing "pending" key and a null one both mean no pending action; only a present
        // non-null value is read as a required object.
        const auto pending = json.find("pending");
        if (pending != json.end() && !pending->is_null()) {
            PendingPowerActionInfo info{};
            fromJSON(reader.requiredObject("pending"), info);
            activity.pending = std::move(info);
        }
        activity.protectionActive = reader.requiredBool("protectionActive");
        return activity;
    }
    if (event == "cancelled") {
        return LocalCancelResult{reader.requiredBool("cancelled")};
    }
    if (event == "error") {
        return LocalChannelError{reader.requiredString("error")};
    }
    // Unknown event names throw like any other field error, so decodeLocalEvent turns them into an
    // unexpected value.
    throw JSONError{"LocalChannelEvent.event: unknown event \"" + event + "\""};
}

} // namespace

std::string encodeLocalEvent(const LocalChannelEvent& event) {
    // The lambda is generic, so overload resolution picks the toJSON for whichever alternative the
    // variant holds.
    const nlohmann::json document = std::visit([](const auto& value) { return toJSON(value); }, event);
    // Records of booleans and texts always encode; a text that is not UTF-8 is replaced.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string encodeLocalRequest(LocalRequest request) {
    // The switch has a single case, so every request encodes to the same line.
    switch (request) {
    case LocalRequest::cancelPending:
        break;
    }
    // For example, this gives {"request":"cancel-pending"} followed by a newline.
    return nlohmann::json{{"request", cancelPendingRequest}}.dump() + "\n";
}

std::expected<LocalChannelEvent, JSONError> decodeLocalEvent(std::string_view line) {
    // A line that is not valid JSON returns the parser's own error unchanged, before any field is
    // read.
    auto document = APIJSON::decoder().parse(line);
    if (!document) {
        return std::unexpected(document.error());
    }
    try {
        return eventFromJSON(*document);
    } catch (const JSONError& error) {
        return std::unexpected(error);
    }
}

std::expected<LocalRequest, JSONError> decodeLocalRequest(std::string_view line) {
    auto document = APIJSON::decoder().parse(line);
    if (!document) {
        return std::unexpected(document.error());
    }
    try {
        const JSONObjectReader reader(*document, "LocalRequest");
        const std::string request = reader.requiredString("request");
        if (request == cancelPendingRequest) {
            return LocalRequest::cancelPending;
        }
        // A well-formed request with an unknown name is returned as an error directly, without
        // throwing.
        return std::unexpected(JSONError{"LocalRequest.request: unknown request \"" + request + "\""});
    } catch (const JSONError& error) {
        return std::unexpected(error);
    }
}

} // namespace lumivane
