#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::testing {

// What one run of lvs-remote did.
struct RemoteRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// lvs-remote as a user or a script starts it: HOME is `home` (its pins go below it),
// XDG_CONFIG_HOME and LVS_PASSWORD are unset unless `environment` sets them.
struct RemoteInvocation {
    std::filesystem::path home;
    std::vector<std::string> environment; // "NAME=value" added
};

// Runs lvs-remote without a controlling terminal (in a session of its own), as from a script.
RemoteRun runRemote(const RemoteInvocation& invocation, const std::vector<std::string>& arguments);

// Runs lvs-remote on a pseudo-terminal of its own, answering each prompt that appears with the
// line given for it, in order. `screen` is everything the terminal showed.
struct TerminalRun {
    int exitStatus = -1;
    std::string screen;
};
TerminalRun runRemoteOnTerminal(const RemoteInvocation& invocation, const std::vector<std::string>& arguments,
                                const std::vector<std::pair<std::string, std::string>>& promptsAndAnswers);

} // namespace lumivane::testing
