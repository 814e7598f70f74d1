#pragma once

#include <cstddef>
#include <sys/types.h>

// What differs between platforms around a child process. Everything but openExitDescriptor
// runs in the child between its start and its exec, in a multi-threaded parent: system calls
// only (no allocation, no locks), each giving 0 or an errno value.
namespace lumivane::support::childsetup {

// Starts `childMain(argument)` in a new process and returns its id once the child has called
// exec or ended (-1, errno set, when it cannot start). On Linux the child shares the
// parent's memory until then, as posix_spawn's does: no copy of the parent is made, and it
// may change nothing the parent sees. Elsewhere it is a fork.
pid_t startChild(int (*childMain)(void*), void* argument);

// Every signal's disposition back to its default, then an empty signal mask: whatever the
// parent set up, the program starts afresh, and no handler of the parent's runs in the child.
int resetSignals();

// The identity switch, each step alone: only the calling process changes, never the
// parent whose memory the child may share.
int setGroups(std::size_t count, const gid_t* groups);
int setGroup(gid_t gid);
int setUser(uid_t uid);

// Closes every descriptor from `first` on in one call; an errno value when that did not
// happen (ENOSYS where there is no such call, EPERM under a seccomp filter that forbids it),
// and the caller then closes them one by one.
int closeDescriptorRange(int first);

// Asks for SIGTERM when the thread that started this child ends, then checks that `parent` is
// still the parent (it may have died before the request): ESRCH when it is gone. Where the
// platform has no such signal it does nothing.
int endWithParent(pid_t parent);
// Whether endWithParent asks for anything here.
bool hasParentDeathSignal();

// A descriptor that becomes readable when the child `pid` (not yet reaped) ends; -1 where the
// platform has none, and the caller looks for the end from time to time instead.
int openExitDescriptor(pid_t pid);

} // namespace lumivane::support::childsetup
