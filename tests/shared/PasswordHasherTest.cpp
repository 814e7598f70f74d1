/*
 * Tests salted password hashing and checking against stored base64 strings. hash derives a key
 * from the password's bytes with either a given 16-byte salt or one drawn from a random source,
 * which can be replaced for tests, and returns both as base64. verify recomputes from the stored
 * salt and compares, answering false for wrong passwords and for any stored form that is not
 * exactly a well-formed 32-byte hash and 16-byte salt.
 */
#include "lumivane/PasswordHasher.h"

#include "lumivane/support/Base64.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumivane {
namespace {

// Distinct consecutive bytes, so that an off-by-one or reordering in the salt handling changes the
// result.
constexpr std::array<std::uint8_t, 16> countingSalt = {16, 17, 18, 19, 20, 21, 22, 23,
                                                       24, 25, 26, 27, 28, 29, 30, 31};

// Computed with a plain HMAC loop in another language: 100000 rounds over the UTF-8 bytes.
TEST(PasswordHasher, HashesWithAGivenSaltToTheKnownAnswer) {
    const auto result = PasswordHasher::hash("p\u00e4ssw\u00f6rd \U0001F511", countingSalt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->hash, "aDRwwkLqv0tsgjaa9eJaQuoU2N4ehhKx1sVOmUN3Zu8=");
    EXPECT_EQ(result->salt, "EBESExQVFhcYGRobHB0eHw==");
    // Hashing again with the same salt must give an identical result: with the salt fixed, nothing
    // random remains.
    EXPECT_EQ(PasswordHasher::hash("p\u00e4ssw\u00f6rd \U0001F511", countingSalt), result);
}

TEST(PasswordHasher, DrawsAFreshSaltForEveryHash) {
    std::set<std::string> salts;
    std::set<std::string> hashes;
    for (int i = 0; i < 3; ++i) {
        const auto result = PasswordHasher::hash("correct horse");
        ASSERT_TRUE(result.has_value());
        // A 32-byte hash takes 44 base64 characters with padding, and a 16-byte salt takes 24.
        EXPECT_EQ(result->hash.size(), 44u);
        EXPECT_EQ(result->salt.size(), 24u);
        EXPECT_TRUE(PasswordHasher::verify("correct horse", result->hash, result->salt));
        salts.insert(result->salt);
        hashes.insert(result->hash);
    }
    // Three distinct salts give three distinct hashes of the same password; equal salts would make
    // the hashes repeat.
    EXPECT_EQ(salts.size(), 3u);
    EXPECT_EQ(hashes.size(), 3u);
}

TEST(PasswordHasher, TakesTheNewSaltFromTheRandomSource) {
    int calls = 0;
    // The source is handed the salt buffer to fill and reports success; a single call of exactly
    // 16 bytes is expected.
    const auto result = PasswordHasher::hash("secret", std::nullopt, [&](std::span<std::uint8_t> buffer) {
        ++calls;
        EXPECT_EQ(buffer.size(), 16u);
        std::copy(countingSalt.begin(), countingSalt.end(), buffer.begin());
        return true;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result->salt, "EBESExQVFhcYGRobHB0eHw==");
}

// A failing source must not leave the all-zero buffer, or anything else guessable, as salt.
TEST(PasswordHasher, FailsWhenTheRandomSourceFails) {
    const auto result =
        PasswordHasher::hash("secret", std::nullopt, [](std::span<std::uint8_t>) { return false; });
    EXPECT_EQ(result, std::unexpected(PasswordHasherError::randomSourceFailed));
}

TEST(PasswordHasher, RejectsGivenSaltsOfTheWrongLength) {
    // 0, 15 and 17 surround the one accepted length of 16.
    for (const std::size_t length : {0u, 15u, 17u}) {
        const std::vector<std::uint8_t> salt(length, 7);
        EXPECT_EQ(PasswordHasher::hash("secret", std::span<const std::uint8_t>(salt)),
                  std::unexpected(PasswordHasherError::invalidSaltLength))
            << length << " bytes";
    }
}

TEST(PasswordHasher, VerifiesOnlyTheExactPasswordBytes) {
    const auto stored = PasswordHasher::hash("Caf\u00e9 Latte", countingSalt);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(PasswordHasher::verify("Caf\u00e9 Latte", stored->hash, stored->salt));
    for (const std::string& other : {
             std::string("caf\u00e9 latte"),
             std::string("Caf\u00e9 Latte "),
             std::string(" Caf\u00e9 Latte"),
             std::string("Cafe\u0301 Latte"), // the same word with a combining accent
             std::string(),
         }) {
        EXPECT_FALSE(PasswordHasher::verify(other, stored->hash, stored->salt)) << other;
    }
}

// Damaged stored forms: all give false, like a wrong password. The resized forms keep the
// real bytes as their prefix, so a check that compared only a common prefix would pass them.
TEST(PasswordHasher, RefusesMalformedStoredForms) {
    const auto stored = PasswordHasher::hash("secret", countingSalt);
    ASSERT_TRUE(stored.has_value());
    const std::string& hash = stored->hash;
    const std::string& salt = stored->salt;
    // The salt is decoded, cut short or padded with zero bytes to the new length, then re-encoded,
    // so the result is valid base64 of the wrong size.
    const auto resized = [](const std::string& text, std::size_t length) {
        auto bytes = support::base64Decode(text).value();
        bytes.resize(length);
        return support::base64Encode(bytes);
    };
    struct Case {
        std::string name;
        std::string hash;
        std::string salt;
    };
    const std::vector<Case> cases = {
        {"salt of 15 bytes", hash, resized(salt, 15)},
        {"salt of 17 bytes", hash, resized(salt, 17)},
        {"hash of 31 bytes", resized(hash, 31), salt},
        {"hash of 33 bytes", resized(hash, 33), salt},
        {"space in the hash", hash.substr(0, 20) + " " + hash.substr(21), salt},
        {"line break in the salt", hash, salt.substr(0, 12) + "\n" + salt.substr(13)},
        {"unpadded salt", hash, salt.substr(0, 22)},
        {"unpadded hash", hash.substr(0, 43), salt},
        {"empty hash", "", salt},
        {"empty salt", hash, ""},
        {"hash and salt swapped", salt, hash},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(PasswordHasher::verify("secret", c.hash, c.salt)) << c.name;
    }
    EXPECT_TRUE(PasswordHasher::verify("secret", hash, salt));
}

// Nothing is shared between calls but the random source: parallel hashing and checking
// must give each caller its own right answer.
TEST(PasswordHasher, HashesAndVerifiesOnSeveralThreadsAtOnce) {
    constexpr int threadCount = 4;
    std::array<bool, threadCount> verified{};
    std::array<bool, threadCount> crossVerified{};
    // jthread joins in its destructor, so clearing the vector waits for every thread before the
    // results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const std::string password = "password " + std::to_string(t);
            const auto stored = PasswordHasher::hash(password);
            // If hashing fails, both flags stay false, and the check below catches the unverified
            // password.
            if (stored) {
                const auto index = static_cast<std::size_t>(t);
                verified[index] = PasswordHasher::verify(password, stored->hash, stored->salt);
                // Appending one character must fail against the caller's own stored form.
                crossVerified[index] = PasswordHasher::verify(password + "!", stored->hash, stored->salt);
            }
        });
    }
    threads.clear();
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_TRUE(verified[static_cast<std::size_t>(t)]) << t;
        EXPECT_FALSE(crossVerified[static_cast<std::size_t>(t)]) << t;
    }
}

} // namespace
} // namespace lumivane
