/*
 * Checks the library's PBKDF2-HMAC-SHA256 against fixed answers and against OpenSSL's
 * PKCS5_PBKDF2_HMAC, which serves as the reference implementation. derive and opensslDerive take
 * the same password, salt, round count and output length, so each case is compared byte for byte.
 * Random runs cover sizes around the 64-byte SHA-256 block and multi-block outputs, fixed runs use
 * the stored form's full strength, and zero rounds or an empty output must be refused.
 */
#include "Pbkdf2Sha256.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // The high nibble comes first, so byte 0xa5 becomes "a5".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::vector<std::uint8_t> derive(const std::vector<std::uint8_t>& password,
                                 const std::vector<std::uint8_t>& salt, std::uint32_t iterations,
                                 std::size_t length) {
    std::vector<std::uint8_t> output(length);
    // The return value is checked here, so a refused call shows up as a failure rather than as a
    // zero-filled output that merely mismatches.
    EXPECT_TRUE(pbkdf2HmacSha256(password, salt, iterations, output));
    return output;
}

std::vector<std::uint8_t> opensslDerive(const std::vector<std::uint8_t>& password,
                                        const std::vector<std::uint8_t>& salt, std::uint32_t iterations,
                                        std::size_t length) {
    std::vector<std::uint8_t> output(length);
    // The casts to int are harmless only because every test input is far below INT_MAX; OpenSSL
    // returns 1 on success.
    const int status =
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
                          EVP_sha256(), static_cast<int>(length), output.data());
    EXPECT_EQ(status, 1);
    return output;
}

struct KnownAnswer {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    std::size_t length;
    std::string expectedHex;
};

// The first two are RFC 7914's PBKDF2-HMAC-SHA256 vectors; the others were computed with a
// plain HMAC loop in another language, covering several blocks, a partial last block, a
// password longer than one SHA-256 block (hashed into the key) and one exactly a block long.
TEST(Pbkdf2HmacSha256, MatchesKnownAnswers) {
    // Each entry gives the output length explicitly, so results of 40 and 64 bytes test the join
    // of several 32-byte blocks.
    const std::vector<KnownAnswer> answers = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {std::string(65, 'x'), std::string(16, '\0'), 100000, 32,
         "85973badd19f86dc764f42f8509a29139260e753413ac68978a246f7ea6aabfc"},
        {std::string(64, 'y'), std::string(16, '\xff'), 3, 32,
         "b4bdf1698b20b6aed05ba890555c59fba2cd9f0e652429f697ef3b72c92acdb2"},
    };
    for (const KnownAnswer& answer : answers) {
        SCOPED_TRACE(answer.password + " / " + std::to_string(answer.iterations));
        EXPECT_EQ(
            hexOf(derive(bytesOf(answer.password), bytesOf(answer.salt), answer.iterations, answer.length)),
            answer.expectedHex);
    }
}

// Thousands of random inputs around the boundaries that matter: passwords shorter than, as
// long as and longer than a SHA-256 block, empty salts and passwords, outputs of one byte up
// to several blocks.
TEST(Pbkdf2HmacSha256, AgreesWithOpenSSLOnRandomInputs) {
    // A fixed seed makes every run draw the same inputs, so a failure can be reproduced.
    std::mt19937 generator(20240611);
    const auto randomBytes = [&](std::size_t maximum) {
        // The size is drawn from 0 up to maximum inclusive, so empty passwords and salts come up
        // as well.
        std::vector<std::uint8_t> bytes(std::uniform_int_distribution<std::size_t>(0, maximum)(generator));
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(generator());
        }
        return bytes;
    };
    for (int run = 0; run < 4000; ++run) {
        // Up to 150 bytes passes both 64 and 128, so keys of one, two and three blocks are all
        // covered before hashing.
        const auto password = randomBytes(150);
        const auto salt = randomBytes(100);
        // Few rounds keep 4000 runs fast; the rounds loop is exercised fully by the full-strength
        // test below.
        const auto iterations = std::uniform_int_distribution<std::uint32_t>(1, 12)(generator);
        // Up to 100 bytes spans one partial block up to four 32-byte blocks, with the last one
        // usually partial.
        const auto length = std::uniform_int_distribution<std::size_t>(1, 100)(generator);
        ASSERT_EQ(derive(password, salt, iterations, length),
                  opensslDerive(password, salt, iterations, length))
            << "password " << hexOf(password) << ", salt " << hexOf(salt) << ", " << iterations << " rounds, "
            << length << " bytes";
    }
}

// The stored form's parameters: 16-byte salts, 32-byte keys, 100000 rounds.
TEST(Pbkdf2HmacSha256, AgreesWithOpenSSLAtFullStrength) {
    std::mt19937 generator(7);
    for (int run = 0; run < 6; ++run) {
        // Password lengths 0, 23, 46, 69, 92 and 115 straddle the 64-byte block boundary.
        std::vector<std::uint8_t> password(static_cast<std::size_t>(run) * 23);
        std::vector<std::uint8_t> salt(16);
        for (std::uint8_t& byte : password) {
            byte = static_cast<std::uint8_t>(generator());
        }
        for (std::uint8_t& byte : salt) {
            byte = static_cast<std::uint8_t>(generator());
        }
        EXPECT_EQ(derive(password, salt, 100000, 32), opensslDerive(password, salt, 100000, 32));
    }
}

TEST(Pbkdf2HmacSha256, RefusesZeroRoundsAndEmptyOutput) {
    const auto password = bytesOf("password");
    const auto salt = bytesOf("salt");
    std::vector<std::uint8_t> output(32);
    // Zero rounds would leave the key undefined, so the call must fail.
    EXPECT_FALSE(pbkdf2HmacSha256(password, salt, 0, output));
    // An empty output span is refused too, even with valid other inputs.
    EXPECT_FALSE(pbkdf2HmacSha256(password, salt, 1, std::span<std::uint8_t>{}));
}

} // namespace
} // namespace lumivane
