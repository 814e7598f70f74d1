/*
 * Turns the helper's arguments, without the program name, into one Command or a usage message.
 * parseCommand dispatches on the first word. "lock" takes no further words. "mediakey" takes
 * exactly one word that mediaKeyFromWord knows. "keepawake" goes to parseKeepAwake, which needs
 * "start" and an optional duration read by parseDurationSeconds. Every failure comes back as a
 * string_view from HelperMessages inside std::unexpected; nothing is thrown.
 */
#include "lumivane/session/CommandLine.h"

#include "lumivane/session/HelperMessages.h"

#include <algorithm>
#include <charconv>

namespace lumivane::session {

namespace {

// Checks the plain byte range, not the locale, so only '0' through '9' pass.
bool isAsciiDigit(char character) {
    return character >= '0' && character <= '9';
}

// "start" alone yields a command with no limit, and any other first word or no word at all gives
// the keepawake usage.
std::expected<Command, std::string_view> parseKeepAwake(std::span<const std::string_view> rest) {
    if (rest.empty() || rest.front() != "start") {
        return std::unexpected(HelperMessages::keepAwakeUsage);
    }
    if (rest.size() == 1) {
        return KeepAwakeCommand{std::nullopt};
    }
    // Arguments after the duration are ignored.
    const auto seconds = parseDurationSeconds(rest[1]);
    if (!seconds) {
        return std::unexpected(HelperMessages::badDuration);
    }
    // A duration of zero means no limit, the same as giving none: "keepawake start 0" and
    // "keepawake start -000" both give a KeepAwakeCommand with nullopt.
    return KeepAwakeCommand{*seconds == 0 ? std::nullopt : seconds};
}

} // namespace

// Accepts one optional sign, then only ASCII digits. "+30" gives 30, while "-0" and "-00" give 0.
// "-5", "", "+", "3s" and any value above the int64 maximum give nullopt; from_chars reports the
// overflow as out of range.
std::optional<std::int64_t> parseDurationSeconds(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, isAsciiDigit)) {
        return std::nullopt;
    }
    if (negative) {
        // Every negative value is refused; only a spelling of zero is left.
        if (std::ranges::all_of(text, [](char digit) { return digit == '0'; })) {
            return 0;
        }
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::expected<Command, std::string_view> parseCommand(std::span<const std::string_view> arguments) {
    if (arguments.empty()) {
        return std::unexpected(HelperMessages::generalUsage);
    }
    const std::string_view verb = arguments.front();
    const auto rest = arguments.subspan(1);
    if (verb == "lock") {
        if (!rest.empty()) {
            return std::unexpected(HelperMessages::lockUsage);
        }
        return LockCommand{};
    }
    if (verb == "keepawake") {
        return parseKeepAwake(rest);
    }
    if (verb == "mediakey") {
        // An unknown word and extra words after the key both fall through to the media key usage.
        if (rest.size() == 1) {
            if (const auto key = mediaKeyFromWord(rest.front())) {
                return MediaKeyCommand{*key};
            }
        }
        return std::unexpected(HelperMessages::mediaKeyUsage);
    }
    return std::unexpected(HelperMessages::generalUsage);
}

} // namespace lumivane::session
