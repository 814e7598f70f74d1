/*
 * Looks up an account by user id and gathers its name, home directory, primary group and the full
 * group list that a login would give it.
 */
#include "lumivane/daemon/actions/ActiveSession.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace lumivane::daemon::actions {

ActionResult<SessionUser> lookUpUser(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error = 0;
    // ERANGE means the buffer is too small, so it is doubled from 16 KiB; once it reaches 1 MiB
    // the error stands.
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < 1024 * 1024) {
        buffer.resize(buffer.size() * 2);
    }
    // found stays null both when the id has no entry (error 0) and on any other error, which is
    // then added to the message.
    if (found == nullptr) {
        return std::unexpected(ActionError{ActionErrorKind::failed,
                                           "No account for user id " + std::to_string(uid) +
                                               (error != 0 ? std::string(": ") + std::strerror(error) : "")});
    }
    SessionUser user{.uid = entry.pw_uid, .gid = entry.pw_gid, .name = entry.pw_name, .home = entry.pw_dir};

    // The groups as the user's login would have them (what initgroups would set).
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // The call is repeated with the array resized to count until the groups fit; the last resize
    // trims the array to the number actually found.
    while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    user.groups = std::move(groups);
    return user;
}

} // namespace lumivane::daemon::actions
