/*
 * Unit tests for the session helper's command-line layer. They check which texts
 * parseDurationSeconds accepts and refuses, how runSessionHelper dispatches or refuses each
 * argument list against a RecordingActions double, and that the media-key word table matches the
 * API's media key names. In every dispatch case, both the recorded action calls and the error
 * stream's text are compared. A refusal must return 1, and an accepted command must return the
 * action's own status.
 */
#include "lumivane/session/CommandLine.h"

#include "RecordingPorts.h"
#include "lumivane/ApiModels.h"
#include "lumivane/session/HelperMessages.h"
#include "lumivane/session/SessionHelper.h"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace {

using namespace lumivane::session;
using lumivane::testing::RecordingActions;

// The largest accepted duration; the next value, 9223372036854775808, is among the refused texts.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Accepted values may carry one leading sign and leading zeros, and "-0" counts as zero, not as
// negative.
TEST(DurationSeconds, AcceptsSignedDecimalValuesThatFitAndAreNotNegative) {
    const std::vector<std::pair<std::string, std::int64_t>> valid{
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"-000", 0},
        {"30", 30},
        {"+30", 30},
        {"007", 7},
        {"9223372036854775807", int64Max},
        {"+9223372036854775807", int64Max},
    };
    for (const auto& [text, value] : valid) {
        EXPECT_EQ(parseDurationSeconds(text), value) << text;
    }
}

// Refused texts include empty or sign-only input, surrounding spaces, fractions, hex and exponent
// forms, doubled signs, values outside int64, the negative minimum even though it fits, and
// non-ASCII bytes.
TEST(DurationSeconds, RefusesEverythingElse) {
    for (const std::string text :
         {"", "+", "-", "-5", "-1", "abc", "1.5", " 5", "5 ", "5x", "0x10", "1e3", "--1", "+-1",
          "9223372036854775808", "-9223372036854775808", "99999999999999999999999", "\xd9\xa1"}) {
        EXPECT_EQ(parseDurationSeconds(text), std::nullopt) << text;
    }
}

struct CommandLineCase {
    std::vector<std::string_view> arguments;
    std::vector<std::string> expectedCalls;
    // A refusal is expected exactly when this is non-empty, and then the status must be 1.
    std::string_view expectedMessage; // empty: no message
};

// The table shows that words are case-sensitive and that a missing, "0" or "-0" duration means an
// unlimited keep-awake. Extra arguments after a valid duration are ignored, while any extra word
// after lock or mediakey is refused. A bad duration is reported even when a valid one follows it.
TEST(SessionHelperCommandLine, DispatchesOrRefusesWithoutStartingAnything) {
    using namespace HelperMessages;
    const std::vector<CommandLineCase> cases{
        {{}, {}, generalUsage},
        {{"unlock"}, {}, generalUsage},
        {{"LOCK"}, {}, generalUsage},
        {{"lock"}, {"lock"}, ""},
        {{"lock", "now"}, {}, lockUsage},
        {{"keepawake"}, {}, keepAwakeUsage},
        {{"keepawake", "stop"}, {}, keepAwakeUsage},
        {{"keepawake", "Start"}, {}, keepAwakeUsage},
        {{"keepawake", "start"}, {"keepawake unlimited"}, ""},
        {{"keepawake", "start", "0"}, {"keepawake unlimited"}, ""},
        {{"keepawake", "start", "-0"}, {"keepawake unlimited"}, ""},
        {{"keepawake", "start", "+30"}, {"keepawake 30"}, ""},
        {{"keepawake", "start", "30", "extra"}, {"keepawake 30"}, ""},
        {{"keepawake", "start", "9223372036854775807"}, {"keepawake 9223372036854775807"}, ""},
        {{"keepawake", "start", "-5"}, {}, badDuration},
        {{"keepawake", "start", "abc"}, {}, badDuration},
        {{"keepawake", "start", "1.5"}, {}, badDuration},
        {{"keepawake", "start", ""}, {}, badDuration},
        {{"keepawake", "start", "abc", "30"}, {}, badDuration},
        {{"mediakey"}, {}, mediaKeyUsage},
        {{"mediakey", "PLAY"}, {}, mediaKeyUsage},
        {{"mediakey", "play", "now"}, {}, mediaKeyUsage},
        {{"mediakey", "volume_up"}, {}, mediaKeyUsage},
        {{"mediakey", "play"}, {"mediakey play"}, ""},
        {{"mediakey", "volume-down"}, {"mediakey volume-down"}, ""},
        {{"mediakey", "mute"}, {"mediakey mute"}, ""},
    };
    for (const auto& testCase : cases) {
        std::string line;
        // The bracketed label, for example [keepawake][start][], makes an empty argument visible
        // in failure output.
        for (const auto argument : testCase.arguments) {
            line += "[" + std::string(argument) + "]";
        }
        RecordingActions actions;
        // The sentinel 7 differs from 0 and 1, so an accepted command's status is shown to come
        // from the action.
        actions.status = 7;
        std::ostringstream errors;
        const int status = runSessionHelper(testCase.arguments, actions, errors);
        EXPECT_EQ(actions.calls, testCase.expectedCalls) << line;
        if (testCase.expectedMessage.empty()) {
            EXPECT_EQ(status, 7) << line << ": the action's status is the tool's";
            EXPECT_EQ(errors.str(), "") << line;
        } else {
            EXPECT_EQ(status, 1) << line;
            EXPECT_EQ(errors.str(), std::string(testCase.expectedMessage) + "\n") << line;
        }
    }
}

TEST(SessionHelperCommandLine, MediaKeyWordsAreTheApiMediaKeyNames) {
    // mediaKeyWords must list the keys in the same order as MediaKeys::allCases. Each pair's
    // second element is the API's raw name, and mediaKeyFromWord must map it back to the pair's
    // first element.
    ASSERT_EQ(std::size(lumivane::MediaKeys::allCases), mediaKeyWords.size());
    for (std::size_t index = 0; index < mediaKeyWords.size(); ++index) {
        EXPECT_EQ(mediaKeyWords[index].second,
                  lumivane::MediaKeys::rawValue(lumivane::MediaKeys::allCases[index]));
        EXPECT_EQ(mediaKeyFromWord(mediaKeyWords[index].second), mediaKeyWords[index].first);
    }
}

} // namespace
