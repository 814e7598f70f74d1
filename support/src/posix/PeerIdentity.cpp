// The BSDs and macOS: getpeereid(3), which the GNU C library does not have.
#include "lumivane/support/Descriptors.h"

#include <cerrno>
#include <unistd.h>

namespace lumivane::support {

std::expected<PeerIdentity, std::error_code> peerIdentity(int socket) {
    PeerIdentity peer;
    if (::getpeereid(socket, &peer.uid, &peer.gid) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return peer;
}

} // namespace lumivane::support
