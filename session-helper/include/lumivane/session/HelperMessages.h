#pragma once

#include <string_view>

namespace lumivane::session::HelperMessages {

// The command line's own messages, each written to standard error followed by a newline.
inline constexpr std::string_view generalUsage =
    "Usage: lvs-helper lock | keepawake start [durationSeconds] | mediakey <key>";
inline constexpr std::string_view lockUsage = "Usage: lvs-helper lock";
inline constexpr std::string_view keepAwakeUsage = "Usage: lvs-helper keepawake start [durationSeconds]";
inline constexpr std::string_view mediaKeyUsage =
    "Usage: lvs-helper mediakey <play|pause|stop|next|previous|volume-up|volume-down|mute>";
inline constexpr std::string_view badDuration = "durationSeconds must be a non-negative integer";

} // namespace lumivane::session::HelperMessages
