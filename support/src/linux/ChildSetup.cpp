#include "../ChildSetup.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace lumivane::support::childsetup {

int closeDescriptorRange(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) {
        return 0;
    }
    // Kernels before 5.9 lack the call.
    return errno == EINVAL ? ENOSYS : errno;
}

int endWithParent(pid_t parent) {
    // Changing the user clears this setting, so the caller asks for it after the switch.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        return errno;
    }
    return ::getppid() == parent ? 0 : ESRCH;
}

} // namespace lumivane::support::childsetup
