// Starting a program where closing every descriptor in one call is forbidden, as under a
// service manager's or container's seccomp filter (Linux only).

#include "lumivane/support/SpawnedProcess.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::support {
namespace {

using namespace std::chrono_literals;

// Makes close_range fail with EPERM in this process and its children from now on, as a
// service manager's or container's seccomp filter may.
bool forbidCloseRange() {
    std::array<sock_filter, 4> filter{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(CloseRangeForbiddenTest, NoneIsInheritedWhenClosingThemAllInOneCallIsForbidden) {
    // In a process of its own, which the filter stays with.
    const pid_t tester = ::fork();
    if (tester == 0) {
        if (!forbidCloseRange() || ::syscall(SYS_close_range, 1000U, 1000U, 0U) != -1 || errno != EPERM) {
            ::_exit(2);
        }
        const int leaked = ::open("/dev/null", O_RDONLY);
        ProcessSpawner spawner;
        auto process = spawner.spawn(
            {.program = "/bin/sh", .arguments = {"-c", "ls /proc/$$/fd"}, .captureOutput = true});
        if (leaked < 3 || !process) {
            ::_exit(3);
        }
        std::vector<std::string> descriptors;
        while (auto line = (*process)->waitForOutputLine(20s)) {
            descriptors.push_back(*line);
        }
        ::_exit(descriptors == std::vector<std::string>{"0", "1", "2"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "no seccomp filter could be set up here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child inherited a descriptor";
}
} // namespace
} // namespace lumivane::support
