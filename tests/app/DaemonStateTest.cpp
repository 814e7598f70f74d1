/*
 * Checks DaemonState's four cases. Each raw value maps back to the same state, and only exact raw
 * values make a state. Each state has a fixed English title, and a default-built state is
 * notInstalled.
 */
#include "DaemonState.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(DaemonStateTest, RawValuesRoundTripAndNothingElseMakesAState) {
    for (const DaemonState state :
         {DaemonState::notInstalled, DaemonState::stopped, DaemonState::running, DaemonState::restarting}) {
        EXPECT_EQ(DaemonState::fromRawValue(state.rawValue()), state);
    }
    EXPECT_EQ(DaemonState(DaemonState::notInstalled).rawValue(), "notInstalled");
    EXPECT_EQ(DaemonState(DaemonState::running).rawValue(), "running");
    // Matching is exact. A different letter case, a space in place of a capital, a trailing space
    // or an empty string all give no state.
    for (const char* raw : {"Running", "not installed", "NotInstalled", "", "running "}) {
        EXPECT_FALSE(DaemonState::fromRawValue(raw).has_value()) << raw;
    }
}

TEST(DaemonStateTest, TitlesAreTheEnglishTexts) {
    EXPECT_EQ(DaemonState(DaemonState::notInstalled).title(), "Not installed");
    EXPECT_EQ(DaemonState(DaemonState::stopped).title(), "Stopped");
    EXPECT_EQ(DaemonState(DaemonState::running).title(), "Running");
    EXPECT_EQ(DaemonState(DaemonState::restarting).title(), "Restarting after a crash");
}

TEST(DaemonStateTest, DefaultIsNotInstalled) {
    EXPECT_EQ(DaemonState(), DaemonState::notInstalled);
}

} // namespace
} // namespace lumivane
