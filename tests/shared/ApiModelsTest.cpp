#include "lumivane/ApiModels.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

template <typename Record> std::string encoded(const Record& record) {
    return APIJSON::encode(record).value_or("<failed>");
}

template <typename Record> std::expected<Record, JSONError> decoded(std::string_view text) {
    return APIJSON::decoder().decode<Record>(text);
}

TEST(APIJSON, WritesCompactJsonWithMembersSortedAtEveryDepth) {
    EXPECT_EQ(encoded(ErrorResponse{false, "bad"}), R"({"error":"bad","status":false})");
    EXPECT_EQ(
        encoded(ControlInfoResponse::placeholder),
        R"({"battery":{"available":false},"keepAwake":{"active":false,"expiresAt":null},"status":true})");
    EXPECT_EQ(
        encoded(ControlInfoResponse{true, BatteryInfo{true, 87, false, true}, KeepAwakeInfo{true, "soon"}}),
        R"({"battery":{"available":true,"charging":false,"onAcPower":true,"percent":87},)"
        R"("keepAwake":{"active":true,"expiresAt":"soon"},"status":true})");
    EXPECT_EQ(encoded(KeepAwakeDurationRequest{}), "{}");
    EXPECT_EQ(encoded(PowerTimeoutRequest{-5}), R"({"timeout":-5})");
}

TEST(APIJSON, RoundTripsEveryRecord) {
    const ControlInfoResponse info{true, BatteryInfo{true, 5, std::nullopt, false},
                                   KeepAwakeInfo{true, std::nullopt}};
    EXPECT_EQ(decoded<ControlInfoResponse>(encoded(info)), info);
    EXPECT_EQ(decoded<VersionResponse>(encoded(VersionResponse{"2.0.0"})), VersionResponse{"2.0.0"});
    EXPECT_EQ(decoded<StatusResponse>(encoded(StatusResponse{true})), StatusResponse{true});
    EXPECT_EQ(decoded<ErrorResponse>(encoded(ErrorResponse{true, "é \"x\""})),
              (ErrorResponse{true, "é \"x\""}));
}

TEST(APIJSON, ReadsOptionalMembersAsAbsentWhenMissingOrNull) {
    EXPECT_EQ(decoded<KeepAwakeInfo>(R"({"active":true})"), (KeepAwakeInfo{true, std::nullopt}));
    EXPECT_EQ(decoded<BatteryInfo>(R"({"available":true,"percent":null})"),
              (BatteryInfo{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(decoded<KeepAwakeDurationRequest>("{}"), KeepAwakeDurationRequest{});
    EXPECT_EQ(decoded<StatusResponse>(R"({"status":true,"unknown":[1,{"x":2}]})"), StatusResponse{true});
    EXPECT_EQ(decoded<KeepAwakeDurationRequest>(R"({"duration":2.0})"), KeepAwakeDurationRequest{2});
}

TEST(APIJSON, RejectsMissingNullMistypedAndMalformedInput) {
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
    const std::string_view durationCases[] = {
        R"({"duration":1.5})",   R"({"duration":"30"})",
        R"({"duration":true})",  R"({"duration":9223372036854775808})",
        R"({"duration":1e300})",
    };
    for (auto text : durationCases) {
        EXPECT_FALSE(decoded<KeepAwakeDurationRequest>(text).has_value()) << text;
    }
    EXPECT_FALSE(decoded<ControlInfoResponse>(R"({"status":true,"battery":{"available":true}})").has_value());
}

TEST(APIJSON, SurvivesHostileNesting) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(decoded<StatusResponse>(deep).has_value());
    EXPECT_FALSE(
        APIJSON::encode(ErrorResponse{false, "\xff"}).has_value()); // invalid UTF-8 cannot be encoded
}

TEST(KeepAwakeDurationRequest, ResolvesTheMode) {
    using Mode = KeepAwakeDurationMode;
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(std::nullopt), Mode::indefinite());
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{}), Mode::indefinite());
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{0}), Mode::off());
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{1}), Mode::timed(1));
    EXPECT_NE(Mode::timed(1), Mode::timed(2));
    EXPECT_EQ(KeepAwakeDurationRequest::resolvedMode(KeepAwakeDurationRequest{-1}),
              std::unexpected(KeepAwakeDurationError::invalidDuration));
}

TEST(PowerTimeoutRequest, ResolvesTheTimeout) {
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(std::nullopt), 0);
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(PowerTimeoutRequest{}), 0);
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(PowerTimeoutRequest{-5}), 0);
    EXPECT_EQ(PowerTimeoutRequest::resolvedTimeout(PowerTimeoutRequest{90}), 90);
}

TEST(MediaKey, MapsExactlyTheEightWordsInOrder) {
    const char* words[] = {"play", "pause", "stop", "next", "previous", "volume-up", "volume-down", "mute"};
    ASSERT_EQ(std::size(MediaKeys::allCases), std::size(words));
    for (std::size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(MediaKeys::rawValue(MediaKeys::allCases[i]), words[i]);
        EXPECT_EQ(MediaKeys::fromApiPath(words[i]), MediaKeys::allCases[i]);
    }
    for (const char* wrong : {"volumeUp", "Play", " play", "play ", ""}) {
        EXPECT_EQ(MediaKeys::fromRawValue(wrong), std::nullopt) << wrong;
    }
}

TEST(PowerAction, MapsItsFiveWords) {
    for (auto action : {PowerAction::shutdown, PowerAction::reboot, PowerAction::sleep,
                        PowerAction::hibernate, PowerAction::lock}) {
        EXPECT_EQ(PowerActions::fromRawValue(PowerActions::rawValue(action)), action);
    }
    EXPECT_EQ(PowerActions::rawValue(PowerAction::hibernate), "hibernate");
    EXPECT_EQ(PowerActions::fromRawValue("Lock"), std::nullopt);
}

} // namespace
} // namespace lumivane
