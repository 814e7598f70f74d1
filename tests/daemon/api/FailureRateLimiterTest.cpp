// The back-off on failed proofs: who counts as one peer, the looser counts that stop a guesser
// spreading over many addresses without refusing anyone who has not failed, and the bounded
// table that forgets no one who is shut out.

#include "lumivane/daemon/api/FailureRateLimiter.h"

#include "ControlApiHarness.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::api {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// A policy whose looser counts stay out of the way unless a test sets them.
FailurePolicy perPeerOnly() {
    return FailurePolicy{.networkBlockingFailure = 1'000'000, .failuresPerMinute = 1'000'000};
}

std::string ipv4Address(int index) {
    return "10." + std::to_string(index / 65536 % 256) + "." + std::to_string(index / 256 % 256) + "." +
           std::to_string(index % 256);
}

class FailureRateLimiterTest : public ::testing::Test {
protected:
    void failTimes(FailureRateLimiter& limiter, const std::string& peer, int times) {
        for (int failure = 0; failure < times; ++failure) {
            limiter.recordFailure(peer);
        }
    }

    ManualClock clock;
};

TEST_F(FailureRateLimiterTest, OneAddressIsOnePeerWhateverItsSpellingOrScope) {
    // Each row: four failures from the first spelling, the fifth from the second, which
    // must be the same peer and so be shut out.
    const std::vector<std::pair<std::string, std::string>> samePeer{
        {"fe80::1%eth0", "fe80::1%eth1"},           {"fe80::1%eth0", "fe80::1"},
        {"fe80::a:1%2", "FE80:0:0:0:0:0:A:1%eth0"}, {"2001:db8:1:2::5", "2001:db8:1:2:0:0:0:5"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
    };
    for (const auto& [first, second] : samePeer) {
        SCOPED_TRACE(first + " / " + second);
        FailureRateLimiter limiter(clock, perPeerOnly());
        failTimes(limiter, first, 4);
        EXPECT_EQ(limiter.recordFailure(second).blockedFor, 1s);
        EXPECT_EQ(limiter.retryAfter(first), 1s);
    }
}

TEST_F(FailureRateLimiterTest, HostsOfOneSlash64AreNotShutOutByTheFailuresOfAnother) {
    FailureRateLimiter limiter(clock);
    failTimes(limiter, "2001:db8:1:2::66", 5);
    EXPECT_EQ(limiter.retryAfter("2001:db8:1:2::66"), 1s);
    for (const auto* neighbour : {"2001:db8:1:2::10", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"}) {
        EXPECT_EQ(limiter.retryAfter(neighbour), std::nullopt) << neighbour;
        // Its own first failure is still free.
        EXPECT_EQ(limiter.recordFailure(neighbour).blockedFor, std::nullopt) << neighbour;
    }
}

TEST_F(FailureRateLimiterTest, ASlash64ThatFailsTooOftenStartsTheBackOffOfItsFailingPeersAtOnce) {
    FailureRateLimiter limiter(clock,
                               FailurePolicy{.networkBlockingFailure = 20, .failuresPerMinute = 1'000'000});
    // Twenty addresses of one /64, one failure each: none of them alone is suspicious.
    for (int host = 1; host < 20; ++host) {
        EXPECT_EQ(limiter.recordFailure("2001:db8:1:2::" + std::to_string(host)).blockedFor, std::nullopt);
    }
    EXPECT_EQ(limiter.recordFailure("2001:db8:1:2::20").blockedFor, 1s);
    EXPECT_EQ(limiter.recordFailure("2001:db8:1:2::21").blockedFor, 1s);
    EXPECT_EQ(limiter.retryAfter("2001:db8:1:2::21"), 1s);
    // A host of that /64 that has not failed is not refused; another /64 is not touched, and
    // link-local addresses have no such network count.
    EXPECT_EQ(limiter.retryAfter("2001:db8:1:2::99"), std::nullopt);
    EXPECT_EQ(limiter.recordFailure("2001:db8:1:3::1").blockedFor, std::nullopt);
    for (int host = 1; host <= 30; ++host) {
        EXPECT_EQ(limiter.recordFailure("fe80::" + std::to_string(host) + "%eth0").blockedFor, std::nullopt);
    }
}

TEST_F(FailureRateLimiterTest, BeyondTheBudgetOfAMinuteEveryFailingPeerWaitsAndOthersStillGetIn) {
    FailureRateLimiter limiter(clock, FailurePolicy{.failuresPerMinute = 100});
    // 10,000 wrong proofs from rotating link-local addresses, each tried whenever it may.
    int refusedUnchecked = 0;
    int checked = 0;
    for (int attempt = 0; attempt < 10'000; ++attempt) {
        const std::string peer = "fe80::" + std::to_string(attempt % 4000 + 1) + "%eth0";
        if (limiter.retryAfter(peer)) {
            ++refusedUnchecked;
        } else {
            ++checked;
            limiter.recordFailure(peer);
        }
        clock.advance(1ms);
    }
    // 4,000 addresses: the first try of each is looked at, no more than that in ten seconds.
    EXPECT_EQ(checked, 4000);
    EXPECT_EQ(refusedUnchecked, 6000);
    EXPECT_EQ(limiter.retryAfter("fe80::1%eth0"), 50s);
    // A peer that has not failed may still prove itself.
    EXPECT_EQ(limiter.retryAfter("192.0.2.10"), std::nullopt);
    EXPECT_EQ(limiter.retryAfter("fe80::9999%eth0"), std::nullopt);

    // Once the minute is over, the budget is fresh and those who only failed once may try again.
    clock.advance(50s);
    EXPECT_EQ(limiter.retryAfter("fe80::1%eth0"), std::nullopt);
    EXPECT_EQ(limiter.recordFailure("fe80::1%eth0").blockedFor, std::nullopt);
}

TEST_F(FailureRateLimiterTest, AShutOutPeerIsNeverDroppedFromAFullTable) {
    FailureRateLimiter limiter(
        clock,
        FailurePolicy{.networkBlockingFailure = 1'000'000, .failuresPerMinute = 1'000'000, .capacity = 100});
    failTimes(limiter, "192.0.2.66", 5);
    // Thousands of other addresses with a few failures each pass through the table.
    for (int peer = 0; peer < 4200; ++peer) {
        failTimes(limiter, ipv4Address(peer), 2);
        ASSERT_LE(limiter.trackedPeers(), 100U);
    }
    EXPECT_EQ(limiter.retryAfter("192.0.2.66"), 1s);
    EXPECT_EQ(limiter.recordFailure("192.0.2.66").consecutiveFailures, 6U);
    EXPECT_EQ(limiter.retryAfter(ipv4Address(4199)), std::nullopt);
}

TEST_F(FailureRateLimiterTest, WhenEveryPeerOfAFullTableIsShutOutAPeerOutsideItWaitsToo) {
    FailureRateLimiter limiter(clock, FailurePolicy{.blockingFailure = 1,
                                                    .networkBlockingFailure = 1'000'000,
                                                    .failuresPerMinute = 1'000'000,
                                                    .capacity = 10});
    for (int peer = 0; peer < 10; ++peer) {
        limiter.recordFailure(ipv4Address(peer));
    }
    // Not recorded, but neither forgotten: it must wait until a place is free.
    EXPECT_EQ(limiter.recordFailure("192.0.2.66").blockedFor, 1s);
    EXPECT_EQ(limiter.retryAfter("192.0.2.66"), 1s);
    EXPECT_EQ(limiter.trackedPeers(), 10U);
    clock.advance(1s);
    EXPECT_EQ(limiter.retryAfter("192.0.2.66"), std::nullopt);
    EXPECT_EQ(limiter.recordFailure("192.0.2.66").blockedFor, 1s);
    EXPECT_EQ(limiter.trackedPeers(), 10U);
}

TEST_F(FailureRateLimiterTest, AQuietPeerIsForgiven) {
    FailureRateLimiter limiter(clock, FailurePolicy{.blockingFailure = 2});
    limiter.recordFailure("192.0.2.1");
    EXPECT_EQ(limiter.recordFailure("192.0.2.1").blockedFor, 1s);
    EXPECT_EQ(limiter.retryAfter("192.0.2.1"), 1s);
    clock.advance(901s);
    EXPECT_EQ(limiter.retryAfter("192.0.2.1"), std::nullopt);
    EXPECT_EQ(limiter.recordFailure("192.0.2.1").consecutiveFailures, 1U);
    EXPECT_EQ(limiter.trackedPeers(), 1U);
}

} // namespace
} // namespace lumivane::daemon::api
