#pragma once

#include <optional>
#include <sys/types.h>

namespace lumivane::daemon::local {

// The user of the process at the other end of a connected Unix socket, as the kernel recorded
// it when that process connected; nothing when the kernel does not say. Built per platform.
std::optional<uid_t> peerUid(int socket);

} // namespace lumivane::daemon::local
