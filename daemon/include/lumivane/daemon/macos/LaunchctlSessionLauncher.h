#pragma once

#include "lumivane/daemon/actions/SessionLauncher.h"

#include <filesystem>

namespace lumivane::daemon::actions {

struct LaunchctlTools {
    std::filesystem::path launchctl = "/bin/launchctl";
    std::filesystem::path sudo = "/usr/bin/sudo";
    std::filesystem::path env = "/usr/bin/env";
};

// `launchctl asuser <uid>` puts the program in the user's bootstrap namespace (where the
// window server and the user's agents are) but keeps root's identity; sudo then takes on the
// user's (`-u #<uid>`, never asking: root needs no password), and `env -i` gives the
// program exactly its environment. All of it in the user's home.
class LaunchctlSessionLauncher : public SessionLauncher {
public:
    explicit LaunchctlSessionLauncher(LaunchctlTools tools = {});

    support::SpawnRequest command(const ActiveSession& session, const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment) const override;

private:
    LaunchctlTools tools_;
};

} // namespace lumivane::daemon::actions
