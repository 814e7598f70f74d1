/*
 * Checks the JSON layer that API records pass through. APIJSON::encode turns a record into compact
 * text with object members sorted at every depth. APIJSON::decoder().decode reads text back into a
 * record or a JSONError. The tests pin down what decoding accepts and refuses: missing, null or
 * mistyped members, anything after the one value, deep nesting, and integers outside the signed
 * 64-bit range. The later tests check the helpers that turn requests into a keep-awake mode or a
 * power timeout, and the word mappings for media keys and power actions.
 */
#include "lumivane/ApiModels.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

// A failed encode becomes the text "<failed>", so it shows up as a string mismatch in EXPECT_EQ
// instead of an empty optional that is never looked at.
template <typename Record> std::string encoded(const Record& record) {
    return APIJSON::encode(record).value_or("<failed>");
}

// A new decoder is made for each call, so nothing carries over between decodes. Results are
// compared straight against records because std::expected compares equal to a plain value when it
// holds an equal one.
template <typename Record> std::expected<Record, JSONError> decoded(std::string_view text) {
    return APIJSON::decoder().decode<Record>(text);
}

TEST(APIJSON, WritesCompactJsonWithMembersSortedAtEveryDepth) {
    // The record is built with status first, yet "error" is written first, so the order follows
    // member names and not field order.
    EXPECT_EQ(encoded(ErrorResponse{false, "bad"}), R"({"error":"bad","status":false})");
    // The placeholder treats absent optionals differently by record: the battery's unknown fields
    // are left out, while keepAwake's expiresAt is written as null.
    EXPECT_EQ(
        encoded(ControlInfoResponse::placeholder),
        R"({"battery":{"available":false},"keepAwake":{"active":false,"expiresAt":null},"status":true})");
    EXPECT_EQ(
        encoded(ControlInfoResponse{true, BatteryInfo{true, 87, false, true}, KeepAwakeInfo{true, "soon"}}),
        R"({"battery":{"available":true,"charging":false,"onAcPower":true,"percent":87},)"
        R"("keepAwake":{"active":true,"expiresAt":"soon"},"status":true})");
    // A request whose only member is unset encodes as an empty object, so an absent optional is
    // omitted here.
    EXPECT_EQ(encoded(KeepAwakeDurationRequest{}), "{}");
    // A negative timeout is written as given; it becomes zero only in resolvedTimeout, as tested
    // below.
    EXPECT_EQ(encoded(PowerTimeoutRequest{-5}), R"({"timeout":-5})");
}

TEST(APIJSON, RoundTripsEveryRecord) {
    // An absent charging value and an absent expiresAt must both come back absent after the round
    // trip.
    const ControlInfoResponse info{true, BatteryInfo{true, 5, std::nullopt, false},
                                   KeepAwakeInfo{true, std::nullopt}};
    EXPECT_EQ(decoded<ControlInfoResponse>(encoded(info)), info);
    EXPECT_EQ(decoded<VersionResponse>(encoded(VersionResponse{"2.0.0"})), VersionResponse{"2.0.0"});
    EXPECT_EQ(decoded<StatusResponse>(encoded(StatusResponse{true})), StatusResponse{true});
    // Non-ASCII text and embedded quotes survive, so escaping on write matches unescaping on read.
    EXPECT_EQ(decoded<ErrorResponse>(encoded(ErrorResponse{true, "é \"x\""})),
              (ErrorResponse{true, "é \"x\""}));
}

TEST(APIJSON, ReadsOptionalMembersAsAbsentWhenMissingOrNull) {
    EXPECT_EQ(decoded<KeepAwakeInfo>(R"({"active":true})"), (KeepAwakeInfo{true, std::nullopt}));
    EXPECT_EQ(decoded<BatteryInfo>(R"({"available":true,"percent":null})"),
              (BatteryInfo{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(decoded<KeepAwakeDurationRequest>("{}"), KeepAwakeDurationRequest{});
    // Unknown members are skipped whatever their shape, including nested arrays and objects.
    EXPECT_EQ(decoded<StatusResponse>(R"({"status":true,"unknown":[1,{"x":2}]})"), StatusResponse{true});
    // A whole number written with a fraction is accepted for an integer member, so 2.0 becomes 2.
    EXPECT_EQ(decoded<KeepAwakeDurationRequest>(R"({"duration":2.0})"), KeepAwakeDurationRequest{2});
}

TEST(APIJSON, RejectsMissingNullMistypedAndMalformedInput) {
    // A present optional member of the wrong type fails the whole decode; it is not read as
    // absent.
    const std::string_view keepAwakeCases[] = {
        R"({"expiresAt":"x"})",             // required member missing
        R"({"active":null})",               // required member null
        R"({"active":"true"})",             // wrong type
        R"({"active":true,"expiresAt":3})", // optional member of the wrong type
        R"([{"active":true}])",             // not an object
        R"({"active":true)",                // truncated
        "",                                 // empty
        "\xff\xfe",                         // not UTF-8 JSON
    };
    for (auto text : keepAwakeCases) {
        EXPECT_FALSE(decoded<KeepAwakeInfo>(text).has_value()) << text;
    }
    // A duration must be an exact integer in signed 64-bit range. A fraction, a string, a boolean,
    // INT64_MAX + 1 and 1e300 all fail.
    const std::string_view durationCases[] = {
        R"({"duration":1.5})",   R"({"duration":"30"})",
        R"({"duration":true})",  R"({"duration":9223372036854775808})",
        R"({"duration":1e300})",
    };
    for (auto text : durationCases) {
        EXPECT_FALSE(decoded<KeepAwakeDurationRequest>(text).has_value()) << text;
    }
    // Without a keepAwake member the whole response is refused, even though status and battery are
    // well formed.
    EXPECT_FALSE(decoded<ControlInfoResponse>(R"({"status":true,"battery":{"available":true}})").has_value());
}

// A document is its one value and whitespace; "{…}\0junk" once decoded as if the junk were not
// there, which let a helper request carry anything after it.
TEST(APIJSON, ADocumentIsExactlyOneValueWithOnlyWhitespaceAfterIt) {
    using namespace std::string_literals;
    // Space, tab, CR and LF are allowed on both sides of the value.
    EXPECT_EQ(decoded<StatusResponse>(" \t\r\n{\"status\":true} \t\r\n"), StatusResponse{true});
    // Each trailer must make decoding fail. The list covers a NUL with or without text after it, a
    // second value, stray characters, a comment opener, a comma, and characters outside JSON's
    // four whitespace characters.
    for (const std::string& trailer : {"\0"s, "\0junk"s, "\0{\"status\":false}"s, " x"s, "{}"s, "\x0b"s,
                                       "\x0c"s, "\xc2\xa0"s, "//"s, ","s}) {
        SCOPED_TRACE(::testing::PrintToString(trailer));
        EXPECT_FALSE(decoded<StatusResponse>("{\"status\":true}" + trailer).has_value());
        // The same trailers are tried on three record shapes, so the rule holds for nested objects
        // and integer members as well.
        EXPECT_FALSE(
            decoded<ControlInfoResponse>(encoded(ControlInfoResponse::placeholder) + trailer).has_value());
        EXPECT_FALSE(decoded<KeepAwakeDurationRequest>("{\"duration\":5}" + trailer).has_value());
    }
    // A leading NUL is refused too, so only whitespace may come before the value.
    EXPECT_FALSE(decoded<StatusResponse>("\0{\"status\":true}"s).has_value());
    // The s suffix keeps the NUL inside the std::string. Without it the literal would stop at the
    // NUL, and the test would pass for the wrong reason.
    EXPECT_FALSE(decoded<ErrorResponse>("{\"error\":\"a\0b\",\"status\":true}"s).has_value())
        << "a NUL inside a string must be escaped";
    EXPECT_EQ(decoded<ErrorResponse>(R"({"error":"a\u0000b","status":true})"),
              (ErrorResponse{true, std::string("a\0b", 3)}));
}

// Integers are read from their text, never through a double: whole numbers however written
// are exact, and nothing outside the signed 64-bit range is clamped or rounded into it.
TEST(APIJSON, ReadsIntegersExactlyAndRefusesAnythingOutsideTheSigned64BitRange) {
    // Each text becomes the duration value, and nullopt means the decode must fail. For example,
    // 922337203685477580.7e1 moves the point one place and gives exactly INT64_MAX.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so reading it through a double
    // would give 9007199254740992. 100e-2 is exactly 1, while 1e-1 is 0.1 and fails.
    // 0e999999999999 is zero despite its huge exponent.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-18446744073709551616", std::nullopt},
        {"1e19", std::nullopt},
        {"-1e19", std::nullopt},
        {"1e300", std::nullopt},
        // Whole numbers written with a fraction or an exponent are read exactly, also where a
        // double would round them.
        {"9223372036854775807.0", INT64_MAX},
        {"-9223372036854775808.000", INT64_MIN},
        {"922337203685477580.7e1", INT64_MAX},
        {"9007199254740993.0", 9007199254740993},
        {"-9007199254740993e0", -9007199254740993},
        {"2.0", 2},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"100e-2", 1},
        {"-0", 0},
        {"-0.0", 0},
        {"0e999999999999", 0},
        {"1.5", std::nullopt},
        {"1e-1", std::nullopt},
        {"9223372036854775807.5", std::nullopt},
        {"1.0000000000000000000001", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto request = decoded<KeepAwakeDurationRequest>("{\"duration\":" + text + "}");
        if (expected) {
            EXPECT_EQ(request, KeepAwakeDurationRequest{*expected});
        } else {
            EXPECT_FALSE(request.has_value());
        }
        // Numbers no record reads decode wherever they stand.
        EXPECT_EQ(decoded<StatusResponse>("{\"status\":true,\"other\":" + text + "}"), StatusResponse{true});
    }
    // INT64_MIN is written with all its digits even though its magnitude has no positive int64
    // counterpart.
    EXPECT_EQ(encoded(PowerTimeoutRequest{INT64_MIN}), R"({"timeout":-9223372036854775808})");
}

TEST(APIJSON, SurvivesHostileNesting) {
    // The test passes only if decoding returns an error for 100000 levels of nested arrays.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(decoded<StatusResponse>(deep).has_value());
    EXPECT_FALSE(
        APIJSON::encode(ErrorResponse{false, "\xff"}).has_value()); // invalid UTF-8 cannot be encoded
}

TEST(KeepAwakeDurationRequest, ResolvesTheMode) {
    using Mode = KeepAwakeDurationMode;
    // Both a missing request and a missing duration mean indefinite. 0 means off, a positive n
    // means timed(n), and -1 gives an invalidDuration error.
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(std::nullopt), Mode::indefinite());
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{}), Mode::indefinite());
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{0}), Mode::off());
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{1}), Mode::timed(1));
    EXPECT_NE(Mode::timed(1), Mode::timed(2));
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{-1}),
              std::unexpected(KeepAwakeDurationError::invalidDuration));
}

TEST(PowerTimeoutRequest, ResolvesTheTimeout) {
    // A missing request, a missing timeout and a negative value such as -5 all become 0, while a
    // positive value such as 90 passes through unchanged.
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(std::nullopt), 0);
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(PowerTimeoutRequest{}), 0);
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(PowerTimeoutRequest{-5}), 0);
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(PowerTimeoutRequest{90}), 90);
}

TEST(MediaKey, MapsExactlyTheEightWordsInOrder) {
    // The words must match allCases index by index, and rawValue and fromApiPath must invert each
    // other for all eight.
    const char* words[] = {"play", "pause", "stop", "next", "previous", "volume-up", "volume-down", "mute"};
    ASSERT_EQ(std::size(MediaKeys::allCases), std::size(words));
    for (std::size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(MediaKeys::rawValue(MediaKeys::allCases[i]), words[i]);
        EXPECT_EQ(MediaKeys::fromApiPath(words[i]), MediaKeys::allCases[i]);
    }
    // fromRawValue matches exactly, so a camel-case spelling, a capital letter, surrounding spaces
    // and the empty string are all refused.
    for (const char* wrong : {"volumeUp", "Play", " play", "play ", ""}) {
        EXPECT_EQ(MediaKeys::fromRawValue(wrong), std::nullopt) << wrong;
    }
}

TEST(PowerAction, MapsItsFiveWords) {
    for (auto action : {PowerAction::shutdown, PowerAction::reboot, PowerAction::sleep,
                        PowerAction::hibernate, PowerAction::lock}) {
        // rawValue and fromRawValue must invert each other for each of the five actions; the
        // lookup is case-sensitive, so "Lock" fails.
        EXPECT_EQ(PowerActions::fromRawValue(PowerActions::rawValue(action)), action);
    }
    EXPECT_EQ(PowerActions::rawValue(PowerAction::hibernate), "hibernate");
    EXPECT_EQ(PowerActions::fromRawValue("Lock"), std::nullopt);
}

} // namespace
} // namespace lumivane
