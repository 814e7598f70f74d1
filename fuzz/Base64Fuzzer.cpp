// Strict Base64, both ways over the same input: read as text it must either be refused or
// be the one encoding of what it decodes to; read as bytes it must encode to text of the
// expected shape that decodes back to the bytes.

#include "FuzzCheck.h"
#include "lumivane/support/Base64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumivane::support {
namespace {

using fuzzing::require;

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void checkDecoding(std::string_view text) {
    const auto bytes = base64Decode(text);
    if (!bytes) {
        return;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    require(text.size() % 4 == 0 && bytes->size() == text.size() / 4 * 3 - padding,
            "decoded length follows from the text's length and padding");
    require(base64Encode(*bytes) == text, "an accepted text is the encoding of its bytes");
}

void checkEncoding(std::span<const std::uint8_t> bytes) {
    const std::string text = base64Encode(bytes);
    require(text.size() == (bytes.size() + 2) / 3 * 4, "encoded length is four per started three bytes");
    const std::string_view body = std::string_view(text).substr(0, text.find('='));
    require(std::ranges::all_of(body, [](char c) { return alphabet.find(c) != std::string_view::npos; }),
            "only the alphabet before the padding");
    require(text.size() - body.size() == (3 - bytes.size() % 3) % 3 &&
                text.find_first_not_of('=', body.size()) == std::string::npos,
            "padding only at the end, as much as the last group lacks");
    const auto decoded = base64Decode(text);
    require(decoded && std::ranges::equal(*decoded, bytes), "encoded bytes decode back");
}

} // namespace
} // namespace lumivane::support

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumivane::support::checkDecoding({reinterpret_cast<const char*>(data), size});
    lumivane::support::checkEncoding({data, size});
    return 0;
}
