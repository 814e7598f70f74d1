/*
 * Checks ChildProcess against real /bin/sh children: captured output and an appended log, socket
 * hand-over in the manner of systemd's socket activation, and the error for a program that cannot
 * start. Each shell script prints what the child itself saw, so every expectation compares the
 * child's own view with the test's.
 */
#include "ChildProcess.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

namespace lumivane::testing {
namespace {

using namespace std::chrono_literals;

// The name /proc shows for a socket descriptor, "socket:[inode]". Equal names from the child's
// descriptor and the test's mean both refer to the same socket.
std::string socketLink(int descriptor) {
    struct stat status {};
    EXPECT_EQ(::fstat(descriptor, &status), 0);
    return "socket:[" + std::to_string(status.st_ino) + "]";
}

TEST(ChildProcess, CapturesStandardOutputAndAppendsStandardErrorToTheLog) {
    const TemporaryDirectory temporary;
    // Existing content must survive: the log is appended to, not truncated.
    writeFile(temporary / "child.log", "before\n");
    ChildProcess child({.program = "/bin/sh",
                        .arguments = {"-c", "echo out; echo err >&2; read line; echo \"read: $line\" >&2"},
                        .captureOutput = true,
                        .logFile = temporary / "child.log"});
    EXPECT_EQ(child.readOutputLine(20s), "out");
    EXPECT_EQ(child.waitForExit(20s), 0);
    // Standard input is /dev/null: the read ends at once.
    EXPECT_EQ(readFile(temporary / "child.log"), "before\nerr\nread: \n");
}

// Sockets go to 3, 4, … in the order given, whatever numbers the test holds them under, with
// the variables that systemd sets for them; the test's own hand-over variables stay behind.
TEST(ChildProcess, HandsOverListeningSocketsAsSocketActivationDoes) {
    // Set in the test's own environment so the child's output proves they are not passed on:
    // LISTEN_FDS must read 2, not 7, and NOTIFY_SOCKET must be unset ("none").
    const EnvironmentOverride notify("NOTIFY_SOCKET", "/run/not-the-child's");
    const EnvironmentOverride listenFds("LISTEN_FDS", "7");
    int first[2] = {-1, -1};
    int second[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
    {
        // Given second before first, so descriptor 3 must be second[0] and 4 must be first[0], and
        // LISTEN_FDNAMES joins the names with colons in that same order.
        ChildProcess child({.program = "/bin/sh",
                            .arguments = {"-c", "echo \"$LISTEN_FDS $LISTEN_FDNAMES ${NOTIFY_SOCKET-none}\"; "
                                                "[ \"$LISTEN_PID\" = $$ ] && echo own-pid; "
                                                "readlink /proc/$$/fd/3 /proc/$$/fd/4"},
                            .captureOutput = true,
                            .listeningSockets = {{second[0], "http"}, {first[0], "tls"}}});
        EXPECT_EQ(child.readOutputLine(20s), "2 http:tls none");
        EXPECT_EQ(child.readOutputLine(20s), "own-pid");
        EXPECT_EQ(child.readOutputLine(20s), socketLink(second[0]));
        EXPECT_EQ(child.readOutputLine(20s), socketLink(first[0]));
        EXPECT_EQ(child.waitForExit(20s), 0);
    }
    // The child and its object are gone; each of the test's four descriptors must still be open,
    // or close fails with EBADF.
    for (const int descriptor : {first[0], first[1], second[0], second[1]}) {
        EXPECT_EQ(::close(descriptor), 0) << "the test's own descriptor " << descriptor;
    }
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
    const TemporaryDirectory temporary;
    try {
        // A failed start must surface from the constructor as std::runtime_error carrying the
        // system's error text.
        ChildProcess child({.program = temporary / "missing"});
        FAIL() << "started a missing program";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace lumivane::testing
