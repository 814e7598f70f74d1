#include "../ChildSetup.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumivane::support::childsetup {

namespace {
int result(long value) {
    return value == 0 ? 0 : errno;
}
} // namespace

pid_t startChild(int (*childMain)(void*), void* argument) {
    // vfork: the child borrows this process's memory and this thread waits until it has
    // called exec or ended, as posix_spawn's child does; nothing of the parent is copied.
    // The child runs `childMain` in frames below this one and never returns here. (Under a
    // thread sanitizer vfork is a fork, which the child's code is written for too.)
    const pid_t pid = ::vfork();
    if (pid == 0) {
        ::_exit(childMain(argument));
    }
    return pid;
}

int resetSignals() {
    // Raw system calls, for the same reason as below, and because a sanitizer's sigaction
    // would record the change in tables this child shares with its parent. An all-zero
    // kernel sigaction is SIG_DFL with no flags and an empty mask on every architecture; the
    // kernel's signal set is 64 bits.
    constexpr unsigned long kernelSignalSetSize = 8;
    const std::array<unsigned char, 64> defaultAction{};
    for (int signal = 1; signal <= 64; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::syscall(SYS_rt_sigaction, signal, defaultAction.data(), nullptr, kernelSignalSetSize);
        }
    }
    const std::uint64_t empty = 0;
    return result(::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty, nullptr, kernelSignalSetSize));
}

// Raw system calls: glibc's wrappers would apply the change to every thread of the process
// whose memory the child shares, the parent's threads included.
int setGroups(std::size_t count, const gid_t* groups) {
    return result(::syscall(SYS_setgroups, count, groups));
}

int setGroup(gid_t gid) {
    return result(::syscall(SYS_setresgid, gid, gid, gid));
}

int setUser(uid_t uid) {
    return result(::syscall(SYS_setresuid, uid, uid, uid));
}

int closeDescriptorRange(int first) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) {
        return 0;
    }
    return errno;
}

bool hasParentDeathSignal() {
    return true;
}

int endWithParent(pid_t parent) {
    // Changing the user clears this setting, so the caller asks for it after the switch.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        return errno;
    }
    return ::getppid() == parent ? 0 : ESRCH;
}

int openExitDescriptor(pid_t pid) {
    // Through syscall(2): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace lumivane::support::childsetup
