#pragma once

#include "lumivane/daemon/actions/ActiveSession.h"
#include "lumivane/daemon/actions/SessionLauncher.h"
#include "lumivane/support/SpawnedProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumivane::daemon::actions {

// A run of lvs-helper started in the session, with the session it was started in.
struct SessionHelperProcess {
    ActiveSession session;
    std::unique_ptr<support::SpawnedProcess> process;
};

// Runs lvs-helper in the desktop session of the user at the screen, as that user: finds the
// session, builds the helper's environment from it, and starts the helper through the
// platform's launcher. Nothing runs when nobody is at the screen.
class SessionHelperRunner {
public:
    SessionHelperRunner(ActiveSessionSource& sessions, const SessionLauncher& launcher,
                        support::ProcessSpawner& spawner, std::filesystem::path helper);

    ActiveSessionSource& sessions() { return sessions_; }

    // Runs the helper from this thread and waits for it. Exit status 0 is done; any other end is failed with
    // the helper's last line of standard error. A helper still running after `timeout` is
    // killed, with whatever it started, and the action has failed.
    ActionResult<> run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout);

    // Starts the helper and returns at once. `extraEnvironment` is added to the helper's. The
    // helper is the spawner's child: it may outlive the calling thread.
    ActionResult<SessionHelperProcess> start(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& extraEnvironment = {},
                                             bool captureOutput = false);

    // The failure of a helper that ended other than with status 0, for the API's answer.
    static ActionError failureOf(const support::SpawnedProcess& process, const support::ProcessExit& exit);

private:
    static ActionError failure(const std::string& standardError, const support::ProcessExit& exit);
    static ActionError cannotRun(const support::SpawnError& error);

    ActiveSessionSource& sessions_;
    const SessionLauncher& launcher_;
    support::ProcessSpawner& spawner_;
    std::filesystem::path helper_;
};

// The helper's whole environment: the user's basics (HOME, USER, LOGNAME, PATH), the
// session's own variables, then `extra`.
std::vector<std::string> helperEnvironment(const ActiveSession& session,
                                           const std::vector<std::string>& extra);

} // namespace lumivane::daemon::actions
