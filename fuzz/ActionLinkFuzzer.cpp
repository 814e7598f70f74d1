// The link between the daemon's network part and its privileged part: one message read as a
// request (as the privileged part does) and as a reply or state (as the network part does).
// The framing is FrameReader's, which the helper-wire target covers.
//
// A request that decodes must be one the ports accept (a known key and action, delays within
// the API's range, an id that is not negative) and must come out the same after encoding it
// again; a server message that decodes must round-trip too.

#include "FuzzCheck.h"
#include "lumivane/daemon/api/ControlCommands.h"
#include "lumivane/daemon/link/ActionLinkWire.h"
#include "lumivane/support/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace lumivane::daemon::link {
namespace {

using fuzzing::require;

bool withinRange(const Operation& operation) {
    if (const auto* apply = std::get_if<ApplyKeepAwake>(&operation)) {
        if (const auto* timed = std::get_if<KeepAwakeDurationMode::Timed>(&apply->mode.value)) {
            return timed->seconds >= 1 && timed->seconds <= api::maximumDelay.count();
        }
    }
    if (const auto* power = std::get_if<RequestPower>(&operation)) {
        return power->delay.count() >= 0 && power->delay <= api::maximumDelay &&
               !PowerActions::rawValue(power->action).empty();
    }
    if (const auto* press = std::get_if<PressMediaKey>(&operation)) {
        return !MediaKeys::rawValue(press->key).empty();
    }
    return true;
}

void checkAsRequest(std::string_view message) {
    const auto request = decodeRequest(message);
    if (!request) {
        return;
    }
    require(request->id >= 0, "a request's id is never negative");
    require(withinRange(request->operation), "a decoded request is one the ports accept");
    require(decodeRequest(std::string(message) + " \r\n\t") == *request,
            "trailing whitespace changes nothing");
    require(!decodeRequest(std::string(message) + '\0').has_value(),
            "a NUL after the request makes it unreadable");
    const std::string encoded = encodeRequest(*request);
    require(decodeRequest(encoded) == *request, "a re-encoded request decodes to the same request");
    require(encoded.size() <= maximumMessageSize, "a request always fits a frame");
}

// Error messages are cut and bytes that are not UTF-8 replaced on the way out, so only
// messages without either round-trip exactly.
bool encodesExactly(const ServerMessage& message) {
    const auto* reply = std::get_if<Reply>(&message);
    if (reply == nullptr || reply->result) {
        return true;
    }
    const std::string& text = reply->result.error().message;
    return text.size() <= maximumErrorMessage && support::isValidUtf8(text);
}

void checkAsServerMessage(std::string_view message) {
    const auto decoded = decodeServerMessage(message);
    if (!decoded) {
        return;
    }
    const std::string encoded = encodeServerMessage(*decoded);
    const auto again = decodeServerMessage(encoded);
    require(again.has_value(), "a re-encoded server message decodes");
    if (encodesExactly(*decoded)) {
        require(*again == *decoded, "a server message round-trips");
    }
    require(encodeServerMessage(*again) == encoded, "encoding a server message is stable");
}

} // namespace
} // namespace lumivane::daemon::link

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    lumivane::daemon::link::checkAsRequest(message);
    lumivane::daemon::link::checkAsServerMessage(message);
    return 0;
}
