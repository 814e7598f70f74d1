/*
 * Builds, without running it, a launchctl asuser command that starts a program in a user's session
 * as that user, through sudo and env.
 */
#include "lumivane/daemon/macos/LaunchctlSessionLauncher.h"

namespace lumivane::daemon::actions {

LaunchctlSessionLauncher::LaunchctlSessionLauncher(LaunchctlTools tools) : tools_(std::move(tools)) {}

support::SpawnRequest LaunchctlSessionLauncher::command(const ActiveSession& session,
                                                        const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::vector<std::string>& environment) const {
    const std::string uid = std::to_string(session.user.uid);
    // For uid 501 the command is asuser 501 sudo -n -u #501 -- env -i, followed by the given
    // variables, the program and its arguments. The "#" makes sudo read a uid, -n forbids a
    // password prompt, and -i empties the inherited environment.
    std::vector<std::string> command{"asuser",  uid,  tools_.sudo.string(), "-n", "-u",
                                     "#" + uid, "--", tools_.env.string(),  "-i"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return {
        .program = tools_.launchctl,
        .arguments = std::move(command),
        .environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
        .workingDirectory = session.user.home,
    };
}

} // namespace lumivane::daemon::actions
