/*
 * Checks the request-signing scheme: parsing and formatting of the Authorization header, the
 * six-line canonical string a proof is computed over, the HMAC-SHA256 proof and its comparison,
 * and the key readers. The grammar is pinned from both sides, by a table that must round-trip
 * through formatAuthorization and a table of near misses that must each be refused. Every case is
 * built from the fixed session id, nonce and proof defined at the top.
 */
#include "lumivane/daemon/api/ProofScheme.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::api {
namespace {

using namespace ProofScheme;

// Thirty-two lowercase hex characters; the refused table rejects the same id in uppercase and a
// four-character id.
const std::string sessionId = "00112233445566778899aabbccddeeff";
// One character fewer is refused, as the refused table shows.
const std::string nonce(80, 'a');
const std::string proof = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; // 32 zero bytes

TEST(ProofSchemeTest, ReadsBothCredentialFormsInAnyOrderAndCase) {
    struct Case {
        std::string value;
        Credential credential;
        std::optional<std::int64_t> deadline;
    };
    // The scheme and parameter names match regardless of case, parameters may come in any order,
    // and spaces or tabs around commas and at the end are allowed. A counter or deadline of
    // 9007199254740991 is read as maximumCounter or maximumDeadline; one more is refused below.
    const std::vector<Case> cases{
        {R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="7", proof=")" + proof + '"',
         SessionCredential{sessionId, 7}, std::nullopt},
        {R"(lvs-hmac-sha256 PROOF=")" + proof + R"(",counter="9007199254740991",Session=")" + sessionId + '"',
         SessionCredential{sessionId, maximumCounter}, std::nullopt},
        {"LVS-HMAC-SHA256  nonce=\"" + nonce + "\" ,\tproof=\"" + proof + "\"  ", NonceCredential{nonce},
         std::nullopt},
        {R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="7", deadline="3600010000", proof=")" +
             proof + '"',
         SessionCredential{sessionId, 7}, 3600010000},
        {R"(LVS-HMAC-SHA256 Deadline="9007199254740991", nonce=")" + nonce + R"(", proof=")" + proof + '"',
         NonceCredential{nonce}, maximumDeadline},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.value);
        const auto parsed = parseAuthorization(example.value);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->credential, example.credential);
        EXPECT_EQ(parsed->deadline, example.deadline);
        // Each case carries the same proof text, which must parse to a value equal to a
        // default-constructed Proof.
        EXPECT_EQ(parsed->proof, Proof{});
        // What a client formats is read back as the same thing.
        EXPECT_EQ(parseAuthorization(formatAuthorization(*parsed)), parsed);
    }
}

TEST(ProofSchemeTest, RefusesEveryOtherForm) {
    const std::string session = R"(session=")" + sessionId + R"(", counter="7")";
    // Each entry is wrong in one way: a missing piece, a repeated, unknown or conflicting
    // parameter, broken quoting, a counter or deadline that is zero, zero-padded, negative,
    // non-integer, empty or too large, an id or nonce of the wrong form, a short or unpadded
    // proof, or an overlong header.
    const std::vector<std::string> refused{
        "",
        "LVS-HMAC-SHA256",
        "Basic dXNlcjpwYXNz",
        "Bearer " + proof,
        "LVS-HMAC-SHA256X " + session + R"(, proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session,               // no proof
        R"(LVS-HMAC-SHA256 proof=")" + proof + '"', // no credential
        "LVS-HMAC-SHA256 " + session + R"(, proof=")" + proof + R"(", proof=")" + proof + '"', // repeated
        "LVS-HMAC-SHA256 " + session + R"(, proof=")" + proof + R"(", realm="x")",             // unknown
        "LVS-HMAC-SHA256 " + session + R"(, nonce=")" + nonce + R"(", proof=")" + proof + '"', // both
        "LVS-HMAC-SHA256 " + session + ", proof=" + proof,                                     // unquoted
        "LVS-HMAC-SHA256 " + session + R"( proof=")" + proof + '"',                            // no comma
        "LVS-HMAC-SHA256 " + session + R"(, proof=")" + proof,                                 // unterminated
        "LVS-HMAC-SHA256 " + session + R"(, proof="\)" + proof + '"',                          // escape
        R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="0", proof=")" + proof + '"',
        R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="07", proof=")" + proof + '"',
        R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="9007199254740992", proof=")" + proof +
            '"',
        R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="-1", proof=")" + proof + '"',
        R"(LVS-HMAC-SHA256 session=")" + sessionId + R"(", counter="1e3", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, deadline="0", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, deadline="-5", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, deadline="9007199254740992", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, deadline="1.5", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, deadline="", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, deadline="1", deadline="2", proof=")" + proof + '"',
        R"(LVS-HMAC-SHA256 session="00112233445566778899AABBCCDDEEFF", counter="7", proof=")" + proof + '"',
        R"(LVS-HMAC-SHA256 session="0011", counter="7", proof=")" + proof + '"',
        R"(LVS-HMAC-SHA256 nonce=")" + nonce.substr(1) + R"(", proof=")" + proof + '"',
        "LVS-HMAC-SHA256 " + session + R"(, proof="AAAA")", // 3 bytes
        "LVS-HMAC-SHA256 " + session +
            R"(, proof="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")",                         // no padding
        "LVS-HMAC-SHA256 " + session + R"(, proof=")" + proof + R"(")" + std::string(600, ' '), // too long
    };
    for (const auto& value : refused) {
        EXPECT_FALSE(parseAuthorization(value)) << value;
    }
}

TEST(ProofSchemeTest, CanonicalStringHasItsSixLines) {
    // The lines are the scheme name, the method, the path with its query, the body digest, the
    // credential with its counter, and the deadline.
    EXPECT_EQ(canonicalString("PUT", "/api/v1/keep-awake?x=1", R"({"duration":600})",
                              SessionCredential{sessionId, 12}, 3600010000),
              "LVS-HMAC-SHA256\nPUT\n/api/v1/keep-awake?x=1\n" + bodyDigest(R"({"duration":600})") +
                  "\nsession " + sessionId + " 12\ndeadline 3600010000");
    // A nonce credential carries no counter, an absent deadline is written as none, and the digest
    // line of the empty body is given as a fixed literal rather than through bodyDigest.
    EXPECT_EQ(canonicalString("GET", "/api/v1/info", "", NonceCredential{nonce}, std::nullopt),
              "LVS-HMAC-SHA256\nGET\n/api/v1/info\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\nnonce " +
                  nonce + "\ndeadline none");
}

TEST(ProofSchemeTest, TheProofCoversTheDeadline) {
    const Key key{1, 2, 3};
    // Signs through authorizationFor and reads the proof back out of the header, so calls differ
    // only in their deadline.
    const auto signedFor = [&](std::optional<std::int64_t> deadline) {
        return parseAuthorization(authorizationFor(key, "POST", "/api/v1/power/shutdown", "",
                                                   SessionCredential{sessionId, 3}, deadline))
            .value()
            .proof;
    };
    // Deadlines that differ by one, or a deadline against none, must give different proofs.
    EXPECT_NE(signedFor(3600010000), signedFor(3600010001));
    EXPECT_NE(signedFor(3600010000), signedFor(std::nullopt));
}

TEST(ProofSchemeTest, ProofIsHmacSha256OfTheCanonicalString) {
    // RFC 4231, test case 2: key "Jefe", data "what do ya want for nothing?"; here the key is
    // padded to 32 bytes with zeros, which HMAC treats the same as the short key.
    Key key{};
    std::ranges::copy(std::string_view("Jefe"), key.begin());
    const Proof computed = computeProof(key, "what do ya want for nothing?");
    const Proof expected{0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                         0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                         0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    EXPECT_EQ(computed, expected);
    // proofsEqual must agree on equal proofs and must reject a proof whose last bit alone is
    // flipped.
    EXPECT_TRUE(proofsEqual(computed, expected));
    Proof altered = expected;
    altered[31] ^= 1;
    EXPECT_FALSE(proofsEqual(computed, altered));
}

TEST(ProofSchemeTest, KeysComeOnlyFromWellFormedBase64) {
    // The 44-character proof text is accepted as a stored hash, while an empty or four-character
    // value is refused.
    EXPECT_TRUE(keyFromStoredHash(proof));
    EXPECT_FALSE(keyFromStoredHash(""));
    EXPECT_FALSE(keyFromStoredHash("AAAA"));
    EXPECT_FALSE(deriveKey("password", "not base64"));
    EXPECT_FALSE(deriveKey("password", "AAAA")); // a salt of 3 bytes
}

} // namespace
} // namespace lumivane::daemon::api
