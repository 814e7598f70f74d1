#pragma once

#include "lumivane/daemon/actions/SessionLauncher.h"

namespace lumivane::daemon::actions {

// Starts the program itself, the child taking on the session user's groups, group and user
// (in that order, each checked) and the user's home as its folder before its exec. Only root
// may do this, which the daemon is.
class SwitchUserLauncher : public SessionLauncher {
public:
    support::SpawnRequest command(const ActiveSession& session, const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment) const override;
};

} // namespace lumivane::daemon::actions
