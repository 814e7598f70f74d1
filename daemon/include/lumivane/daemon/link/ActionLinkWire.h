#pragma once

// The messages between the daemon's network part and its privileged part: one request per
// action of the action ports, one reply per request, and the state the network part answers
// its reads from. Framed like the root helper's wire (HelperWire::frame and FrameReader): a
// 4-byte big-endian length, then that many bytes of one compact sorted JSON object (APIJSON).
//
//   request  {"id": 7, "op": "lockScreen"}
//            {"id": 7, "op": "pressMediaKey", "key": "play"}
//            {"id": 7, "op": "applyKeepAwake", "mode": "timed", "seconds": 600}   (or "indefinite", "off")
//            {"id": 7, "op": "requestPower", "action": "reboot", "delay": 60}
//            {"id": 7, "op": "cancelPower"}
//   reply    {"type": "reply", "id": 7, "error": null, "value": {"kind": "done"}}
//            value kinds: "done", "keepAwake" (+ "keepAwake": KeepAwakeInfo),
//            "powerRequested" (+ "pending": null or a pending action), "powerCancelled" (+ "wasPending")
//            {"type": "reply", "id": 7, "error": {"kind": "failed", "message": "…"}}
//   state    {"type": "state", "keepAwake": KeepAwakeInfo, "pending": null or
//             {"action": "shutdown", "dueAt": <nanoseconds since the Unix epoch>},
//            "battery": null or BatteryInfo}
//
// Both directions are decoded strictly (APIJSON, JSONObjectReader), and every value is
// checked against what the ports accept, so that the privileged part never acts on anything
// the API itself would have refused.

#include "lumivane/ApiModels.h"
#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/actions/ActionResult.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumivane::daemon::link {

// Far above any message either side writes (error messages are cut to maximumErrorMessage),
// small enough that a peer cannot make the other hold much memory.
inline constexpr std::size_t maximumMessageSize = 16 * 1024;
inline constexpr std::size_t maximumErrorMessage = 4 * 1024;

struct LockScreen {
    bool operator==(const LockScreen&) const = default;
};
struct PressMediaKey {
    MediaKey key = MediaKey::play;
    bool operator==(const PressMediaKey&) const = default;
};
struct ApplyKeepAwake {
    KeepAwakeDurationMode mode;
    bool operator==(const ApplyKeepAwake&) const = default;
};
struct RequestPower {
    PowerAction action = PowerAction::shutdown;
    std::chrono::seconds delay{0};
    bool operator==(const RequestPower&) const = default;
};
struct CancelPower {
    bool operator==(const CancelPower&) const = default;
};
using Operation = std::variant<LockScreen, PressMediaKey, ApplyKeepAwake, RequestPower, CancelPower>;

// Ids let several actions be in flight on one connection; the client picks them.
struct Request {
    std::int64_t id = 0;
    Operation operation;
    bool operator==(const Request&) const = default;
};

// What each operation gives when it succeeds.
struct Done {
    bool operator==(const Done&) const = default;
};
struct KeepAwakeApplied {
    KeepAwakeInfo state{.active = false, .expiresAt = std::nullopt};
    bool operator==(const KeepAwakeApplied&) const = default;
};
struct PowerRequested {
    std::optional<actions::PendingPowerAction> pending;
    bool operator==(const PowerRequested&) const = default;
};
struct PowerCancelled {
    bool wasPending = false;
    bool operator==(const PowerCancelled&) const = default;
};
using ReplyValue = std::variant<Done, KeepAwakeApplied, PowerRequested, PowerCancelled>;

struct Reply {
    std::int64_t id = 0;
    actions::ActionResult<ReplyValue> result;
    bool operator==(const Reply&) const = default;
};

// What the network part's reads answer with.
struct LinkState {
    KeepAwakeInfo keepAwake{.active = false, .expiresAt = std::nullopt};
    std::optional<actions::PendingPowerAction> pending;
    std::optional<BatteryInfo> battery;
    bool operator==(const LinkState&) const = default;
};

using ServerMessage = std::variant<Reply, LinkState>;

// The JSON text of each message (not yet framed). Text that is not UTF-8 (a tool's error
// line) is replaced, so every message encodes.
std::string encodeRequest(const Request& request);
std::string encodeServerMessage(const ServerMessage& message);

std::expected<Request, JSONError> decodeRequest(std::string_view message);
std::expected<ServerMessage, JSONError> decodeServerMessage(std::string_view message);

// The operation's name on the wire, for log lines.
std::string_view operationName(const Operation& operation);

} // namespace lumivane::daemon::link
