/*
 * Reads the peer's user with getpeereid, dropping the group it also gives; failure gives nothing.
 */
#include "PeerUid.h"

#include <unistd.h>

namespace lumivane::daemon::local {

std::optional<uid_t> peerUid(int socket) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(socket, &uid, &gid) != 0) {
        return std::nullopt;
    }
    return uid;
}

} // namespace lumivane::daemon::local
