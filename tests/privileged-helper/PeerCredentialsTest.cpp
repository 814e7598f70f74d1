/*
 * Tests the parsing of a process's start time from /proc stat text, and the checks that a
 * connected peer is still the process that connected. Credentials come from one end of a real
 * connection (a socketpair or an accepted socket), or are built by hand and checked against a
 * scratch /proc tree. confirmStillConnected is checked with the kernel's process handle after the
 * caller is reaped, and without a handle by the start time and effective uid under that tree.
 */
#include "lumivane/privileged/PeerCredentials.h"

#include "TemporaryDirectory.h"
#include "lumivane/privileged/ListeningSocket.h"
#include "lumivane/support/UniqueFd.h"

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::privileged {
namespace {

// The fields after the command name, from "state" (3) to "starttime" (22) and a few more.
constexpr std::string_view tail =
    " S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654321 1000 200 18446744073709551615";

TEST(ProcessStartTime, IsTheTwentySecondFieldCountedFromTheEndOfTheCommandName) {
    // The second name holds ')' and spaces, so fields are counted from the last ')'. Forty
    // characters of the tail end before the start time, and "later" is no number; neither yields a
    // value.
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

// A socketpair's peer is this process, so each field can be checked against the test's own pid,
// effective ids and /proc/self/stat.
TEST(PeerCredentials, NameTheConnectedProcessWithItsStartTimeAndHoldIt) {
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
    ASSERT_NE(peer->processHandle, nullptr) << "SO_PEERPIDFD on this kernel";
    EXPECT_FALSE(processHasEnded(peer->processHandle->get()));
    // The start time and acceptedAt are compared directly, so they must be in the same units.
    EXPECT_LE(*peer->startTime, peer->acceptedAt);
    EXPECT_TRUE(confirmStillConnected(*peer).has_value());
}

// The handle holds the very process that connected: once it has ended, it is refused,
// whatever now has its pid.
TEST(PeerCredentials, ACallerThatEndedIsNoLongerConnected) {
    const testing::TemporaryDirectory temporary;
    auto listening = ListeningSocket::bind(temporary / "helper.sock");
    ASSERT_TRUE(listening.has_value()) << listening.error();
    // The child blocks in read until the parent writes one byte, so it is alive for the first
    // check and has ended only after the parent reaps it.
    const pid_t caller = ::fork();
    if (caller == 0) {
        // Connects, and holds the connection until told to go.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (temporary / "helper.sock").c_str(), sizeof address.sun_path - 1);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(1);
        }
        char go = 0;
        [[maybe_unused]] const auto got = ::read(socket, &go, 1);
        ::_exit(0);
    }
    pollfd waiting{listening->descriptor(), POLLIN, 0};
    // Bounds the wait to ten seconds, so a child that failed to connect fails the test instead of
    // leaving accept blocked.
    ASSERT_EQ(::poll(&waiting, 1, 10'000), 1);
    const support::UniqueFd accepted(::accept4(listening->descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto peer = readPeerCredentials(accepted.get());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, caller);
    EXPECT_TRUE(confirmStillConnected(*peer).has_value());

    ASSERT_EQ(::write(accepted.get(), "x", 1), 1);
    // Reaping the child frees its pid; the refusal then comes from the held handle, not from
    // whatever process has the pid now.
    ASSERT_EQ(::waitpid(caller, nullptr, 0), caller);

    EXPECT_EQ(confirmStillConnected(*peer), std::unexpected(std::string("the calling process has ended")));
}

// Where the kernel gives no handle, the process at the pid must still be the caller's by
// what /proc says of it: the start time read on accepting, no later than that, and the
// caller's user.
TEST(PeerCredentials, WithoutAHandleThePidMustStillBelongToTheCallersUserAndStartTime) {
    testing::TemporaryDirectory proc;
    // Pid 42, uid and gid 1000, started at 987654321, accepted at 987654400, with no handle, so
    // only the files under the scratch root decide.
    const PeerCredentials caller{42, 1000, 1000, 987654321, nullptr, 987654400};
    auto processAtPid = [&](std::uint64_t startTime, uid_t effectiveUid) {
        std::filesystem::create_directories(proc / "42");
        testing::writeFile(proc / "42/stat", "42 (lvs-app) S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 " +
                                                 std::to_string(startTime) + " 1000 200\n");
        // The second number on the Uid line is the effective uid that the check compares with the
        // caller's.
        testing::writeFile(proc / "42/status", "Name:\tlvs-app\nUid:\t1000\t" + std::to_string(effectiveUid) +
                                                   "\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n");
    };
    const std::string root = proc.path().string();

    processAtPid(987654321, 1000);
    EXPECT_TRUE(confirmStillConnected(caller, root).has_value());

    // 987654500 is later than the accept at 987654400, so this is another process on the pid.
    processAtPid(987654500, 1000);
    EXPECT_EQ(confirmStillConnected(caller, root),
              std::unexpected(std::string("the calling process has ended")))
        << "another process, started after the connection";
    processAtPid(987654321, 0);
    EXPECT_EQ(
        confirmStillConnected(caller, root),
        std::unexpected(std::string("the calling process no longer belongs to the user who connected")));
    PeerCredentials startedAfterAccept = caller;
    // Accepted at 987654300, before the start time 987654321, so a process with that start time
    // could not have been the one that connected.
    startedAfterAccept.acceptedAt = 987654300;
    processAtPid(987654321, 1000);
    EXPECT_FALSE(confirmStillConnected(startedAfterAccept, root).has_value());
    std::filesystem::remove_all(proc / "42");
    EXPECT_FALSE(confirmStillConnected(caller, root).has_value()) << "no process at the pid";
}

} // namespace
} // namespace lumivane::privileged
