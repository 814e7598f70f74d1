#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::daemon {

// Takes "--name value" pairs, as lvs-daemon and lvs-daemon-actions are given them: each
// option must be one of `known`, be given at most once and have a value, or the error is a
// line for standard error. `take` checks and keeps each value; its error ends the reading.
using OptionTaker =
    std::function<std::expected<void, std::string>(const std::string& option, const std::string& value)>;
std::expected<void, std::string> readOptionPairs(std::span<const std::string> arguments,
                                                 std::span<const std::string_view> known,
                                                 const OptionTaker& take);

// `text` as a whole decimal number from `lowest` to `highest`, or none.
std::optional<unsigned> parseOptionNumber(const std::string& text, unsigned lowest, unsigned highest);

} // namespace lumivane::daemon
