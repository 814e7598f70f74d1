#pragma once

#include <sys/types.h>

// What a freshly forked child does before its exec that differs between platforms. Both run
// between fork and exec of a multi-threaded parent, so they make async-signal-safe calls only.
namespace lumivane::support::childsetup {

// Closes every descriptor from `first` on in one call. Gives 0, or an errno value (ENOSYS
// where there is no such call, and the caller closes them one by one).
int closeDescriptorRange(int first);

// Asks for SIGTERM when the thread that forked this child ends, then checks that `parent` is
// still the parent (it may have died before the request). Gives 0, or an errno value (ESRCH
// when the parent is gone). Where the platform has no such signal it does nothing.
int endWithParent(pid_t parent);

} // namespace lumivane::support::childsetup
