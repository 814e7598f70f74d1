/*
 * Converts between bytes and lower-case hex text, two digits per byte with the high nibble first,
 * and checks that a text is lower-case hex of an exact length.
 */
#pragma once

// Lower-case hex, the form of every identifier and digest the API writes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::daemon::api {

// For example, the bytes 0x0a and 0xff give "0aff".
inline std::string hexEncode(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Only lower-case digits, an even count: every accepted text is the one encoding of its bytes.
inline std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text) {
    // An odd length is refused first, so text[index + 1] always exists in the loop.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    // Any other character, upper-case A to F included, gives -1, so "0A" is refused.
    const auto digit = [](char character) -> int {
        if (character >= '0' && character <= '9') {
            return character - '0';
        }
        if (character >= 'a' && character <= 'f') {
            return character - 'a' + 10;
        }
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t index = 0; index < text.size(); index += 2) {
        const int high = digit(text[index]);
        const int low = digit(text[index + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Both the length and every digit must match; an empty text passes only for a length of 0.
inline bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace lumivane::daemon::api
