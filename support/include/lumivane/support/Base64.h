#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::support {

// Standard Base64 (RFC 4648, section 4) with padding and no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only the standard alphabet, length a multiple of four, padding only at
// the end, and unused bits zero. Anything else (spaces, line breaks, missing padding) is
// rejected, so every accepted text is the one encoding of its bytes.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

} // namespace lumivane::support
