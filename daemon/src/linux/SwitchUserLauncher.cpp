/*
 * Builds the request that runs a program as the active session's user: in the user's home, with
 * that user's uid, gid and supplementary groups. The arguments and environment are used exactly as
 * the caller passes them.
 */
#include "lumivane/daemon/linux/SwitchUserLauncher.h"

namespace lumivane::daemon::actions {

support::SpawnRequest SwitchUserLauncher::command(const ActiveSession& session,
                                                  const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment) const {
    return {
        .program = program,
        .arguments = arguments,
        .environment = environment,
        .workingDirectory = session.user.home,
        .credentials = support::UserCredentials{session.user.uid, session.user.gid, session.user.groups},
    };
}

} // namespace lumivane::daemon::actions
