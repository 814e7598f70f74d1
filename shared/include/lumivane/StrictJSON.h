#pragma once

// Reading a JSON document the strict way every decoder of the system shares: the bytes are
// exactly one JSON value with nothing but whitespace after it, and every number written as a
// whole number is kept exactly as an integer instead of passing through a double.
//
// Header-only: the helpers compile it in without linking LumivaneShared.

#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::StrictJSON {

// A whole number read from the text of a JSON number: its sign and its magnitude.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool operator==(const WholeNumber&) const = default;
};

// The whole number that the text of a JSON number denotes exactly ("2.0", "1e3", "-0" and
// "100e-2" are whole; "1.5" and "1e-1" are not), or nothing when it has a fraction or its
// magnitude needs more than 64 bits. `text` follows the JSON number grammar.
inline std::optional<WholeNumber> wholeNumber(std::string_view text) {
    WholeNumber number;
    if (text.starts_with('-')) {
        number.negative = true;
        text.remove_prefix(1);
    }
    const auto exponentAt = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, exponentAt);
    std::int64_t exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view exponentText = text.substr(exponentAt + 1);
        const bool negativeExponent = exponentText.starts_with('-');
        if (exponentText.starts_with('-') || exponentText.starts_with('+')) {
            exponentText.remove_prefix(1);
        }
        // Saturates far beyond any exponent a 64-bit whole number can have, so that a huge
        // exponent cannot overflow the arithmetic below.
        constexpr std::int64_t saturated = 1'000'000'000;
        for (const char digit : exponentText) {
            exponent = std::min(saturated, exponent * 10 + (digit - '0'));
        }
        exponent = negativeExponent ? -exponent : exponent;
    }
    const auto pointAt = mantissa.find('.');
    std::string digits(mantissa.substr(0, pointAt));
    std::size_t fractionDigits = 0;
    if (pointAt != std::string_view::npos) {
        fractionDigits = mantissa.size() - pointAt - 1;
        digits.append(mantissa.substr(pointAt + 1));
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) {
        return number; // zero, whatever its exponent and sign
    }
    // The value is digits × 10^scale.
    const std::int64_t scale = exponent - static_cast<std::int64_t>(fractionDigits);
    constexpr std::size_t mostDigits = std::numeric_limits<std::uint64_t>::digits10 + 1; // 20
    if (scale < 0) {
        const auto dropped = static_cast<std::size_t>(-scale);
        if (dropped >= digits.size() ||
            digits.find_first_not_of('0', digits.size() - dropped) != std::string::npos) {
            return std::nullopt; // a fraction is left
        }
        digits.resize(digits.size() - dropped);
    } else if (scale > 0) {
        if (static_cast<std::uint64_t>(scale) > mostDigits) {
            return std::nullopt;
        }
        digits.append(static_cast<std::size_t>(scale), '0');
    }
    if (digits.size() > mostDigits) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number.magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt; // more than 64 bits
    }
    return number;
}

// Builds the document as nlohmann's own DOM parser does, except that a number written with a
// fraction or an exponent, or too large for nlohmann's integer reading, is stored as an
// integer when it is exactly one within 64 bits. Only what is not a whole number, or does not
// fit, stays a double.
class ExactDocumentBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using nlohmann::detail::json_sax_dom_parser<nlohmann::json>::json_sax_dom_parser;

    bool number_float(double value, const std::string& text) {
        if (const auto whole = wholeNumber(text)) {
            constexpr std::uint64_t largestNegative = std::uint64_t{1} << 63; // of -2^63
            if (!whole->negative && whole->magnitude <= largestNegative - 1) {
                return number_integer(static_cast<std::int64_t>(whole->magnitude));
            }
            if (!whole->negative) {
                return number_unsigned(whole->magnitude);
            }
            if (whole->magnitude < largestNegative) {
                return number_integer(-static_cast<std::int64_t>(whole->magnitude));
            }
            if (whole->magnitude == largestNegative) {
                return number_integer(std::numeric_limits<std::int64_t>::min());
            }
        }
        return json_sax_dom_parser::number_float(value, text);
    }
};

// The one JSON value in `bytes`, with only whitespace around it, or why there is none.
// nlohmann's reader takes a NUL byte between tokens for the end of the input, which would
// accept "{…}\0junk"; a NUL can never stand in JSON text outside a string (where it must be
// escaped), so any is refused first.
inline std::expected<nlohmann::json, std::string> parseDocument(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("a JSON document cannot hold a NUL byte"));
    }
    try {
        nlohmann::json document;
        ExactDocumentBuilder builder(document);
        nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
        return document;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

} // namespace lumivane::StrictJSON
