// lvs-helper's command line: the input split at NUL bytes into the arguments after the
// program name, as the kernel hands them over. Every parse must agree with the arguments it
// came from, and durationSeconds with a reading of the number done digit by digit.

#include "FuzzCheck.h"
#include "lumivane/session/CommandLine.h"
#include "lumivane/session/HelperMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace lumivane::session {
namespace {

using fuzzing::require;

// The duration rule read the long way: a sign, then digits whose value is compared with the
// largest signed 64-bit number as text, so no arithmetic can overflow on the way.
std::optional<std::int64_t> plainDurationSeconds(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto significant = text.find_first_not_of('0');
    const std::string_view digits = significant == std::string_view::npos ? "" : text.substr(significant);
    if (digits.empty()) {
        return 0;
    }
    constexpr std::string_view largest = "9223372036854775807";
    if (negative || digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
    }
    return value;
}

bool isOneOfTheMessages(std::string_view message) {
    using namespace HelperMessages;
    return message == generalUsage || message == lockUsage || message == keepAwakeUsage ||
           message == mediaKeyUsage || message == badDuration;
}

void checkCommand(const std::vector<std::string_view>& arguments) {
    const auto command = parseCommand(arguments);
    if (!command) {
        require(isOneOfTheMessages(command.error()), "a refusal prints one of the helper's messages");
        return;
    }
    require(!arguments.empty(), "no arguments is no command");
    if (std::holds_alternative<LockCommand>(*command)) {
        require(arguments.size() == 1 && arguments[0] == "lock", "lock takes no arguments");
    } else if (const auto* keepAwake = std::get_if<KeepAwakeCommand>(&*command)) {
        require(arguments.size() >= 2 && arguments[0] == "keepawake" && arguments[1] == "start",
                "keep-awake is \"keepawake start\"");
        const auto seconds =
            arguments.size() == 2 ? std::optional<std::int64_t>(0) : plainDurationSeconds(arguments[2]);
        require(seconds.has_value(), "a keep-awake command has a valid duration");
        require(keepAwake->limitSeconds == (*seconds == 0 ? std::nullopt : seconds),
                "the limit is the duration, none for zero");
    } else {
        const auto& mediaKey = std::get<MediaKeyCommand>(*command);
        require(arguments.size() == 2 && arguments[0] == "mediakey" &&
                    mediaKeyWord(mediaKey.key) == arguments[1],
                "a media key is the word given");
    }
}

} // namespace
} // namespace lumivane::session

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumivane::session;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> arguments;
    if (!input.empty()) {
        for (std::size_t start = 0;;) {
            const auto end = input.find('\0', start);
            arguments.push_back(input.substr(start, end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    checkCommand(arguments);
    for (const auto argument : arguments) {
        lumivane::fuzzing::require(parseDurationSeconds(argument) == plainDurationSeconds(argument),
                                   "durationSeconds agrees with the digit-by-digit reading");
    }
    return 0;
}
