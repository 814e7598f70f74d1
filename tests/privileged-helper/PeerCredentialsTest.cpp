#include "lumivane/privileged/PeerCredentials.h"

#include "TemporaryDirectory.h"
#include "lumivane/support/UniqueFd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane::privileged {
namespace {

// The fields after the command name, from "state" (3) to "starttime" (22) and a few more.
constexpr std::string_view tail =
    " S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654321 1000 200 18446744073709551615";

TEST(ProcessStartTime, IsTheTwentySecondFieldCountedFromTheEndOfTheCommandName) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
        {"42 (lvs-app)" + std::string(tail) + "\n", 987654321},
        {"42 (a) b) (c d)" + std::string(tail) + "\n", 987654321},
        {"42 (x)" + std::string(tail.substr(0, 40)), std::nullopt},
        {"42 (x) S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 later 1000", std::nullopt},
        {"no command name at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [stat, expected] : cases) {
        EXPECT_EQ(parseProcessStartTime(stat), expected) << stat;
    }
}

TEST(PeerCredentials, NameTheConnectedProcessWithItsStartTime) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const support::UniqueFd first(ends[0]), second(ends[1]);

    const auto peer = readPeerCredentials(first.get());

    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());
    ASSERT_TRUE(peer->startTime.has_value());
    EXPECT_EQ(peer->startTime, parseProcessStartTime(testing::readFile("/proc/self/stat")));
    EXPECT_EQ(processStartTime(999999999), std::nullopt) << "no such process";
}

} // namespace
} // namespace lumivane::privileged
