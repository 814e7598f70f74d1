#pragma once

// The messages of the daemon's local channel (docs/api.md, "Local channel"): a Unix socket on
// which the control application of the user at the screen follows the remote activity (the
// keep-awake hold, a pending power action, whether the API is protected) and cancels a pending
// action, without the API password. One JSON object per line, each way, encoded by APIJSON.

#include "lumivane/ApiModels.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumivane {

// A longer line ends the connection: every message is a few hundred bytes.
inline constexpr std::size_t localChannelMaximumLine = 4096;

// Sent when a client connects and whenever something of it changes: {"event":"activity",...}.
struct LocalActivity {
    KeepAwakeInfo keepAwake;
    std::optional<PendingPowerActionInfo> pending;
    bool protectionActive;
    bool operator==(const LocalActivity&) const = default;
};

// The answer to a cancel request: {"cancelled":true,"event":"cancelled"}.
struct LocalCancelResult {
    bool cancelled;
    bool operator==(const LocalCancelResult&) const = default;
};

// A request refused or failed, or a client that is not let in: {"error":"...","event":"error"}.
struct LocalChannelError {
    std::string error;
    bool operator==(const LocalChannelError&) const = default;
};

using LocalChannelEvent = std::variant<LocalActivity, LocalCancelResult, LocalChannelError>;

// What a client may ask: {"request":"cancel-pending"}.
enum class LocalRequest { cancelPending };

// One line, with its line feed.
std::string encodeLocalEvent(const LocalChannelEvent& event);
std::string encodeLocalRequest(LocalRequest request);

// A line without its line feed.
std::expected<LocalChannelEvent, JSONError> decodeLocalEvent(std::string_view line);
std::expected<LocalRequest, JSONError> decodeLocalRequest(std::string_view line);

} // namespace lumivane
