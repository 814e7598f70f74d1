#pragma once

// Descriptors that close on exec from the start, so that no child started by another thread
// meanwhile inherits them, and that are non-blocking when asked. Linux makes each in one call
// (pipe2, accept4, SOCK_CLOEXEC); other POSIX systems (macOS) set the flags right after, with
// fcntl. The build picks one of the two (support/CMakeLists.txt); the rest of the code calls
// only these.

#include "lumivane/support/UniqueFd.h"

#include <expected>
#include <sys/types.h>
#include <system_error>

namespace lumivane::support {

enum class Blocking { blocking, nonBlocking };

// Both ends of a pipe.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, std::error_code> makePipe(Blocking blocking = Blocking::blocking);

// socket(2) of `domain` and `type` (SOCK_STREAM, ...), close-on-exec.
std::expected<UniqueFd, std::error_code> openSocket(int domain, int type, Blocking blocking);

// The next connection waiting on `listener`, close-on-exec.
std::expected<UniqueFd, std::error_code> acceptConnection(int listener, Blocking blocking);

// The user and group of the process at the other end of a connected Unix socket, as the
// kernel recorded them when it connected (SO_PEERCRED on Linux, getpeereid elsewhere).
struct PeerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const PeerIdentity&) const = default;
};

std::expected<PeerIdentity, std::error_code> peerIdentity(int socket);

} // namespace lumivane::support
