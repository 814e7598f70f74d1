#include "lumivane/daemon/RequestLog.h"

#include <gtest/gtest.h>

namespace lumivane::daemon {
namespace {

class RequestLogTest : public ::testing::Test {
protected:
    RequestLogTest() {
        // Noon, local time, so that a day is added without crossing a time zone's midnight.
        std::tm noon{};
        noon.tm_year = 2025 - 1900;
        noon.tm_mon = 0;
        noon.tm_mday = 31;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        now = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    }

    void request(const std::string& peer, int count = 1) {
        for (int index = 0; index < count; ++index) {
            log.record(RequestLogEntry{.method = "GET",
                                       .path = "/info/status",
                                       .status = 200,
                                       .remoteAddress = peer,
                                       .remotePort = 1000});
        }
    }

    std::size_t linesOf(const std::string& peer) const {
        return static_cast<std::size_t>(
            std::count(lines.begin(), lines.end(), peer + ":1000 \"GET /info/status\" 200"));
    }

    std::chrono::system_clock::time_point now;
    std::vector<std::string> lines;
    RequestLog log{[this](const std::string& line) { lines.push_back(line); },
                   RequestLog::Caps{.linesPerPeerPerDay = 3, .linesPerDay = 5},
                   [this] {
                       return now;
                   }};
};

TEST_F(RequestLogTest, EachPeerGetsItsShareOfADayAndOneLineSaysWhatWasLeftOut) {
    request("10.0.0.2", 10);
    request("10.0.0.3", 1);
    EXPECT_EQ(linesOf("10.0.0.2"), 3u);
    EXPECT_EQ(linesOf("10.0.0.3"), 1u); // another peer is not crowded out by the first
    EXPECT_EQ(
        std::count(
            lines.begin(), lines.end(),
            "Request lines of 10.0.0.2 are left out for the rest of the day (at most 3 a day for one peer)"),
        1);
    EXPECT_EQ(lines.size(), 5u);

    // The next day: the count of the day before, then a fresh share.
    now += std::chrono::hours(24);
    request("10.0.0.2");
    EXPECT_EQ(lines[5], "7 request lines of 10.0.0.2 left out on 2025-01-31");
    EXPECT_EQ(lines[6], "10.0.0.2:1000 \"GET /info/status\" 200");
    EXPECT_EQ(lines.size(), 7u);
}

TEST_F(RequestLogTest, AllPeersTogetherStopAtTheDaysCapAndTheStopSaysHowManyWereLeftOut) {
    request("10.0.0.2", 3);
    request("10.0.0.3", 3);    // two fit under the day's cap of five
    request("10.0.0.4", 2);    // a peer first seen past the day's cap
    request("2001:db8::1", 1); // likewise
    EXPECT_EQ(linesOf("10.0.0.2"), 3u);
    EXPECT_EQ(linesOf("10.0.0.3"), 2u);
    EXPECT_EQ(
        std::count(
            lines.begin(), lines.end(),
            "Request lines of 10.0.0.3 are left out for the rest of the day (at most 5 a day for all peers)"),
        1);
    log.flush();
    EXPECT_EQ(lines[lines.size() - 2], "1 request lines of 10.0.0.3 left out on 2025-01-31");
    EXPECT_EQ(lines.back(), "3 request lines of further peers left out on 2025-01-31");
    const auto afterFlush = lines.size();
    log.flush();
    EXPECT_EQ(lines.size(), afterFlush);
}

TEST_F(RequestLogTest, APeerIsItsAddressWithoutScopeSoHostsOfOneNetworkAreNotCrowdedOut) {
    request("fe80::1%eth0", 2);
    request("fe80::1%eth1", 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[fe80::1%eth0]:1000 \"GET /info/status\" 200") +
                  std::count(lines.begin(), lines.end(), "[fe80::1%eth1]:1000 \"GET /info/status\" 200"),
              3);
    EXPECT_EQ(lines.back(),
              "Request lines of fe80::1 are left out for the rest of the day (at most 3 a day for one peer)");
    request("2001:db8:1:2::2");
    EXPECT_EQ(linesOf("[2001:db8:1:2::2]"), 1u);
}

TEST_F(RequestLogTest, WhatWasDoneIsLoggedWhateverTheCaps) {
    // Junk spends the peer's share and the day's, then comes a signed lock from that peer and
    // a signed read from a peer first seen past the day's cap.
    request("10.0.0.2", 10);
    request("10.0.0.3", 10);
    const auto accountable = [&](const char* peer, const char* method, const char* path, const char* action) {
        log.record(RequestLogEntry{.method = method,
                                   .path = path,
                                   .status = 200,
                                   .remoteAddress = peer,
                                   .remotePort = 1000,
                                   .action = action,
                                   .accountable = true});
    };
    accountable("10.0.0.2", "POST", "/api/v1/lock", "lock");
    accountable("10.0.0.4", "GET", "/api/v1/info", "");
    EXPECT_EQ(lines[lines.size() - 2], "10.0.0.2:1000 \"POST /api/v1/lock\" 200 lock");
    EXPECT_EQ(lines.back(), "10.0.0.4:1000 \"GET /api/v1/info\" 200");
    // They count neither as written nor as left out.
    log.flush();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"7 request lines of 10.0.0.2 left out on 2025-01-31",
                                        "8 request lines of 10.0.0.3 left out on 2025-01-31"}));
}

} // namespace
} // namespace lumivane::daemon
