#include "../ChildSetup.h"

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <unistd.h>

namespace lumivane::support::childsetup {

pid_t startChild(int (*childMain)(void*), void* argument) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(childMain(argument));
    }
    return pid;
}

int resetSignals() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &defaultAction, nullptr);
        }
    }
    sigset_t empty;
    ::sigemptyset(&empty);
    return ::sigprocmask(SIG_SETMASK, &empty, nullptr) == 0 ? 0 : errno;
}

namespace {

// setgroups counts in an int on macOS and in a size_t in the GNU C library.
template <typename Count, typename... Rest> Count countParameter(int (*)(Count, Rest...));
template <typename Count, typename... Rest> Count countParameter(int (*)(Count, Rest...) noexcept);

} // namespace

int setGroups(std::size_t count, const gid_t* groups) {
    using GroupCount = decltype(countParameter(&::setgroups));
    return ::setgroups(static_cast<GroupCount>(count), groups) == 0 ? 0 : errno;
}

int setGroup(gid_t gid) {
    return ::setgid(gid) == 0 ? 0 : errno;
}

int setUser(uid_t uid) {
    return ::setuid(uid) == 0 ? 0 : errno;
}

int closeDescriptorRange(int) {
    return ENOSYS;
}

// No parent-death signal here (macOS has none): children end with their parent's orderly
// stop only.
bool hasParentDeathSignal() {
    return false;
}

int endWithParent(pid_t) {
    return 0;
}

int openExitDescriptor(pid_t) {
    return -1;
}

} // namespace lumivane::support::childsetup
