#pragma once

#include "lumivane/daemon/actions/ActiveSession.h"
#include "lumivane/support/SpawnedProcess.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::daemon::actions {

// How a program is started as the session's user, inside the session.
//
// Linux backend (SwitchUserLauncher): the program itself, the child switching to the user's
// groups and identity before its exec.
// macOS backend (LaunchctlSessionLauncher): `launchctl asuser <uid>`, which joins the user's
// bootstrap namespace, then sudo for the user's identity, then env for the environment.
class SessionLauncher {
public:
    virtual ~SessionLauncher() = default;
    // `environment` is the program's whole environment, "NAME=value".
    virtual support::SpawnRequest command(const ActiveSession& session, const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment) const = 0;
};

} // namespace lumivane::daemon::actions
