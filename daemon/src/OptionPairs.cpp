/*
 * Reads command-line arguments as option/value pairs and checks each pair before handing it to the
 * caller's taker. Also parses bounded unsigned numbers for option values.
 */
#include "lumivane/daemon/OptionPairs.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace lumivane::daemon {

std::expected<void, std::string> readOptionPairs(std::span<const std::string> arguments,
                                                 std::span<const std::string_view> known,
                                                 const OptionTaker& take) {
    std::set<std::string> seen;
    // Each pair moves index on by two: once here, and once when the value is read below.
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& option = arguments[index];
        if (std::find(known.begin(), known.end(), option) == known.end()) {
            return std::unexpected("unknown argument: " + option);
        }
        // The checks run in this order: unknown option, then missing value, then repeated option.
        // So ["--port"] gives "--port needs a value".
        if (index + 1 == arguments.size()) {
            return std::unexpected(option + " needs a value");
        }
        if (!seen.insert(option).second) {
            return std::unexpected(option + " given twice");
        }
        // The value is handed over as it stands, even if it begins with "--". The taker's first
        // error ends the loop.
        if (auto taken = take(option, arguments[++index]); !taken) {
            return taken;
        }
    }
    return {};
}

// from_chars accepts no sign and no spaces. "12a" fails because stop != end, and "70000" with
// highest 65535 is out of range.
std::optional<unsigned> parseOptionNumber(const std::string& text, unsigned lowest, unsigned highest) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

} // namespace lumivane::daemon
