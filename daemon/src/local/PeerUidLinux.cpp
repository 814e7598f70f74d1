/*
 * Reads the peer's credentials with getsockopt and SO_PEERCRED and keeps only the user; a failing
 * call gives nothing.
 */
#include "PeerUid.h"

#include <sys/socket.h>

namespace lumivane::daemon::local {

std::optional<uid_t> peerUid(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace lumivane::daemon::local
