#pragma once

#include "lumivane/session/MediaKey.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace lumivane::session {

struct LockCommand {
    bool operator==(const LockCommand&) const = default;
};

struct KeepAwakeCommand {
    // Seconds to stay awake; none for "until a stop signal" (an absent duration or 0).
    std::optional<std::int64_t> limitSeconds;
    bool operator==(const KeepAwakeCommand&) const = default;
};

struct MediaKeyCommand {
    MediaKey key;
    bool operator==(const MediaKeyCommand&) const = default;
};

using Command = std::variant<LockCommand, KeepAwakeCommand, MediaKeyCommand>;

// Reads the arguments after the program name. A malformed command line gives the one
// message to print (see HelperMessages).
std::expected<Command, std::string_view> parseCommand(std::span<const std::string_view> arguments);

// An optional "+" or "-", then one or more ASCII digits and nothing else, with a value that
// fits a signed 64-bit integer and is not negative ("-0" is 0). None when not valid.
std::optional<std::int64_t> parseDurationSeconds(std::string_view text);

} // namespace lumivane::session
