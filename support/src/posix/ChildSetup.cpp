#include "../ChildSetup.h"

#include <cerrno>

namespace lumivane::support::childsetup {

int closeDescriptorRange(int) {
    return ENOSYS;
}

// No parent-death signal here (macOS has none): children end with their parent's orderly
// stop only.
int endWithParent(pid_t) {
    return 0;
}

} // namespace lumivane::support::childsetup
