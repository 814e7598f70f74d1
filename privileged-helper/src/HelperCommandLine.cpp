/*
 * Turns the helper's arguments into a HelperCommandLine: three options that each take an absolute
 * path, and --exit-when-idle, which takes a number of seconds. Every option may be given at most
 * once and must be followed by its value. The first fault ends parsing with a message that names
 * the argument, and options left out stay empty.
 */
#include "lumivane/privileged/HelperCommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace lumivane::privileged {

namespace {

constexpr std::string_view exitWhenIdleOption = "--exit-when-idle";
// The largest value --exit-when-idle accepts: one hour, in seconds.
constexpr unsigned longestIdleExitSeconds = 3600;

std::optional<std::chrono::seconds> parseIdleSeconds(const std::string& text) {
    unsigned seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    // from_chars takes no sign or space here, and the whole text must be consumed. "30" gives 30
    // seconds, while "0", "3601", "+5" and "30s" give nothing.
    if (text.empty() || error != std::errc() || stop != end || seconds < 1 ||
        seconds > longestIdleExitSeconds) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

} // namespace

std::expected<HelperCommandLine, std::string> parseHelperCommandLine(std::span<const std::string> arguments) {
    HelperCommandLine result;
    // Each path option points at the field it fills, so one loop handles all three.
    const std::array<std::pair<std::string_view, std::optional<std::filesystem::path>*>, 3> options{{
        {"--socket", &result.socketPath},
        {"--root", &result.root},
        {"--service-control-tool", &result.serviceControlTool},
    }};
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        auto option = std::find_if(options.begin(), options.end(),
                                   [&](const auto& candidate) { return candidate.first == argument; });
        const bool idleExit = argument == exitWhenIdleOption;
        // An argument is first checked to be a known option, then to have a value after it, then
        // not to be repeated.
        if (option == options.end() && !idleExit) {
            return std::unexpected("unknown argument: " + argument);
        }
        if (index + 1 == arguments.size()) {
            return std::unexpected(argument + " needs a value");
        }
        if (idleExit ? result.exitWhenIdleFor.has_value() : option->second->has_value()) {
            return std::unexpected(argument + " given twice");
        }
        if (idleExit) {
            // ++index consumes the value, so the next round starts after it.
            result.exitWhenIdleFor = parseIdleSeconds(arguments[++index]);
            if (!result.exitWhenIdleFor) {
                return std::unexpected(argument + " needs a number of seconds from 1 to " +
                                       std::to_string(longestIdleExitSeconds) + ": " + arguments[index]);
            }
            continue;
        }
        const std::filesystem::path value = arguments[++index];
        if (!value.is_absolute()) {
            return std::unexpected(argument + " needs an absolute path");
        }
        *option->second = value;
    }
    return result;
}

} // namespace lumivane::privileged
