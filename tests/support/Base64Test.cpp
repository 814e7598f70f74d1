/*
 * Tests base64Encode and base64Decode on fixed pairs, on rejection of any non-canonical input, and
 * on round trips of random bytes. It also tests isValidUtf8 on well-formed and malformed strings,
 * and trimmedWhitespace on where it trims.
 */
#include "lumivane/support/Base64.h"

#include "lumivane/support/Utf8.h"

#include <gtest/gtest.h>
#include <random>

namespace lumivane::support {
namespace {

// Each char converts to one byte, so chars above 0x7f keep their bit pattern.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesTheStandardTestVectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    // Each pair is checked both ways: encoding the plain text, and decoding the encoded form back
    // to the same bytes.
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain));
    }
}

TEST(Base64, RejectsEverythingButTheOneCanonicalForm) {
    // The list covers missing or extra padding, whitespace anywhere, data after padding,
    // characters outside the standard alphabet, and forms whose unused bits are not zero.
    for (std::string_view text : {"Zg", "Zg=", "Zm9v ", " Zm9v", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Z===",
                                  "====", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zm9v=", "Zm9vYg=A"}) {
        EXPECT_FALSE(base64Decode(text).has_value()) << text;
    }
}

TEST(Base64, RoundTripsRandomBytes) {
    // The fixed seed keeps any failure reproducible. Lengths 0 to 69 cover every remainder modulo
    // 3, and so every padding case.
    std::mt19937 random(42);
    for (std::size_t length = 0; length < 70; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
}

TEST(Utf8, AcceptsWellFormedTextAndRejectsEveryMalformation) {
    for (std::string_view good : {"", "ascii only", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                  "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "0123456789abcdef\xc3\xa9"}) {
        EXPECT_TRUE(isValidUtf8(good)) << good;
    }
    for (std::string_view bad :
         {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
          "\xf8\x88\x80\x80\x80", "\xff", "abcdefgh\xc3", "\xe2\x82"}) {
        // Every string in this list must be rejected, including ones with a valid ASCII prefix.
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

TEST(Utf8, TrimsWhitespaceAtBothEndsOnly) {
    EXPECT_EQ(trimmedWhitespace("  \n\tinner text \r\n"), "inner text");
    // Text of whitespace only trims to the empty string.
    EXPECT_EQ(trimmedWhitespace(" \n "), "");
    EXPECT_EQ(trimmedWhitespace("a"), "a");
}

} // namespace
} // namespace lumivane::support
