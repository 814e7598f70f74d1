// Linux: SO_PEERCRED, the credentials the kernel recorded when the peer connected.
#include "lumivane/support/Descriptors.h"

#include <cerrno>
#include <sys/socket.h>

namespace lumivane::support {

std::expected<PeerIdentity, std::error_code> peerIdentity(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return PeerIdentity{credentials.uid, credentials.gid};
}

} // namespace lumivane::support
