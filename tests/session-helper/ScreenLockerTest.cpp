/*
 * Checks that ScreenLocker tries its lock ways in order and stops at the first success. Each
 * scripted way returns a fixed outcome and notes its own index in a shared list when it is tried.
 */
#include "lumivane/session/ScreenLocker.h"

#include <gtest/gtest.h>

namespace {

using namespace lumivane::session;

class ScriptedWay : public ScreenLockWay {
public:
    ScriptedWay(std::optional<std::int32_t> outcome, int index, std::vector<int>& attempts)
        : outcome_(outcome), index_(index), attempts_(attempts) {}
    std::optional<std::int32_t> attempt() override {
        attempts_.push_back(index_);
        return outcome_;
    }

private:
    std::optional<std::int32_t> outcome_;
    int index_;
    std::vector<int>& attempts_;
};

struct LockCase {
    std::vector<std::optional<std::int32_t>> outcomes;
    std::vector<int> expectedAttempts;
    int expectedStatus;
};

TEST(ScreenLocker, TriesTheWaysInOrderAndStopsAtTheFirstSuccess) {
    // Each case gives the ways' outcomes, the indexes expected to be tried and the expected
    // status. Only 0 counts as success, while any other number or no value moves on to the next
    // way. For example, {5, nullopt, 0} tries all three ways and returns 0, and when every way
    // fails, or there are none, the status is 1.
    const std::vector<LockCase> cases{
        {{0, 0, 0}, {0}, 0},
        {{std::nullopt, 0, 0}, {0, 1}, 0},
        {{5, std::nullopt, 0}, {0, 1, 2}, 0},
        {{-1, 1, std::nullopt}, {0, 1, 2}, 1},
        {{std::nullopt, std::nullopt, std::nullopt}, {0, 1, 2}, 1},
        {{}, {}, 1},
    };
    for (const auto& testCase : cases) {
        std::vector<int> attempts;
        std::vector<std::unique_ptr<ScreenLockWay>> ways;
        for (std::size_t index = 0; index < testCase.outcomes.size(); ++index) {
            ways.push_back(
                std::make_unique<ScriptedWay>(testCase.outcomes[index], static_cast<int>(index), attempts));
        }
        EXPECT_EQ(ScreenLocker(std::move(ways)).lock(), testCase.expectedStatus);
        EXPECT_EQ(attempts, testCase.expectedAttempts);
    }
}

} // namespace
