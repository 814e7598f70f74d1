/*
 * Tests the descriptor helpers: pipes, sockets and accepted connections close on exec and block
 * only when asked, a peer's identity comes back as the effective user and group, and failures come
 * back as the system's error codes. Each check reads the flags straight from the kernel with
 * fcntl.
 */
#include "lumivane/support/Descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumivane::support {
namespace {

struct Flags {
    bool closeOnExec;
    bool nonBlocking;
    bool operator==(const Flags&) const = default;
};

// Lets GoogleTest print a mismatch as words such as "close-on-exec, blocking" instead of raw
// bytes.
void PrintTo(const Flags& flags, std::ostream* out) {
    *out << (flags.closeOnExec ? "close-on-exec" : "inherited") << ", "
         << (flags.nonBlocking ? "non-blocking" : "blocking");
}

// FD_CLOEXEC is a descriptor flag read with F_GETFD, while O_NONBLOCK is a file status flag read
// with F_GETFL, so two calls are needed.
Flags flagsOf(int descriptor) {
    return {(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0, (::fcntl(descriptor, F_GETFL) & O_NONBLOCK) != 0};
}

// Whichever forms the build took (Linux's one-call ones or the POSIX ones), every descriptor
// closes on exec and blocks only when asked to.
TEST(DescriptorsTest, CloseOnExecAndBlockOnlyWhenAsked) {
    for (const Blocking blocking : {Blocking::blocking, Blocking::nonBlocking}) {
        const Flags expected{true, blocking == Blocking::nonBlocking};
        SCOPED_TRACE(expected.nonBlocking ? "non-blocking" : "blocking");

        auto pipe = makePipe(blocking);
        ASSERT_TRUE(pipe.has_value());
        EXPECT_EQ(flagsOf(pipe->read.get()), expected);
        EXPECT_EQ(flagsOf(pipe->write.get()), expected);
        // One byte through proves the pipe's ends are connected the right way round.
        ASSERT_EQ(::write(pipe->write.get(), "x", 1), 1);
        char byte = 0;
        EXPECT_EQ(::read(pipe->read.get(), &byte, 1), 1);
        EXPECT_EQ(byte, 'x');

        // A listener on a socket file, and one connection to it.
        auto listener = openSocket(AF_UNIX, SOCK_STREAM, blocking);
        ASSERT_TRUE(listener.has_value());
        EXPECT_EQ(flagsOf(listener->get()), expected);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The process number keeps concurrent test runs from sharing a socket file; the unlink
        // below clears one left by an earlier run, since bind fails on an existing path.
        const std::string path = ::testing::TempDir() + "descriptors-test-" + std::to_string(::getpid());
        ::unlink(path.c_str());
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(listener->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener->get(), 1), 0);

        auto client = openSocket(AF_UNIX, SOCK_STREAM, Blocking::blocking);
        ASSERT_TRUE(client.has_value());
        // connect completes before any accept because the listener's backlog holds one pending
        // connection.
        ASSERT_EQ(::connect(client->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The accepted connection's flags are its own, not the listener's.
        auto accepted = acceptConnection(listener->get(), blocking);
        ASSERT_TRUE(accepted.has_value());
        EXPECT_EQ(flagsOf(accepted->get()), expected);
        // Both ends belong to this process, so the peer is the test's own effective user and
        // group.
        EXPECT_EQ(peerIdentity(accepted->get()), (PeerIdentity{::geteuid(), ::getegid()}));
        if (blocking == Blocking::nonBlocking) {
            // Nobody else waits: EAGAIN, which the callers take as "done for now".
            const int error = acceptConnection(listener->get(), blocking).error().value();
            EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << error;
        }
        ::unlink(path.c_str());
    }
}

TEST(DescriptorsTest, FailuresAreTheSystemsErrors) {
    // -1 is never an open descriptor (EBADF), -1 is no address family (EAFNOSUPPORT), and a pipe
    // is not a socket (ENOTSOCK).
    EXPECT_EQ(acceptConnection(-1, Blocking::nonBlocking).error(), std::error_code(EBADF, std::system_category()));
    EXPECT_EQ(openSocket(-1, SOCK_STREAM, Blocking::blocking).error().value(), EAFNOSUPPORT);
    const auto pipe = makePipe();
    ASSERT_TRUE(pipe.has_value());
    EXPECT_EQ(peerIdentity(pipe->read.get()).error().value(), ENOTSOCK);
}

} // namespace
} // namespace lumivane::support
