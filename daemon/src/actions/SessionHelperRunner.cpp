/*
 * Runs the helper binary inside the active user's session. The session source names the user and
 * the session environment, the launcher turns these into a platform command, and the spawner or
 * runSpawned starts it. run() waits on the calling thread up to a timeout and maps the outcome to
 * an ActionError. start() returns the running process together with its session, and failureOf()
 * later reads that process's exit in the same way. Error messages use the last line the helper
 * wrote to standard error when there is one.
 */
#include "lumivane/daemon/actions/SessionHelperRunner.h"

#include "lumivane/Constants.h"
#include "lumivane/daemon/actions/ToolOutput.h"

#include <csignal>

namespace lumivane::daemon::actions {

namespace {

const std::string helperName(LaunchdIdentifiers::helperBinaryName);
// The search path of the helper and of what it starts; the session's own is not known here.
constexpr const char* helperSearchPath = "PATH=/usr/local/bin:/usr/bin:/bin";
} // namespace

// Builds the environment from scratch instead of passing on the daemon's own: identity variables
// and a fixed search path first, then the session's variables, then the caller's extras, in that
// order.
std::vector<std::string> helperEnvironment(const ActiveSession& session,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> environment{
        "HOME=" + session.user.home.string(),
        "USER=" + session.user.name,
        "LOGNAME=" + session.user.name,
        helperSearchPath,
    };
    environment.insert(environment.end(), session.environment.begin(), session.environment.end());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

SessionHelperRunner::SessionHelperRunner(ActiveSessionSource& sessions, const SessionLauncher& launcher,
                                         support::ProcessSpawner& spawner, std::filesystem::path helper)
    : sessions_(sessions), launcher_(launcher), spawner_(spawner), helper_(std::move(helper)) {}

// The active session is asked for anew on each call, so a switch of user between calls is
// followed.
ActionResult<SessionHelperProcess>
SessionHelperRunner::start(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment, bool captureOutput) {
    auto session = sessions_.activeSession();
    if (!session) {
        return std::unexpected(session.error());
    }
    auto request =
        launcher_.command(*session, helper_, arguments, helperEnvironment(*session, extraEnvironment));
    request.captureOutput = captureOutput;
    auto process = spawner_.spawn(request);
    if (!process) {
        return std::unexpected(cannotRun(process.error()));
    }
    return SessionHelperProcess{std::move(*session), std::move(*process)};
}

ActionResult<> SessionHelperRunner::run(const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds timeout) {
    auto session = sessions_.activeSession();
    if (!session) {
        return std::unexpected(session.error());
    }
    // On this thread, which waits for the helper anyway: no hand-over to another.
    const auto result = support::runSpawned(
        launcher_.command(*session, helper_, arguments, helperEnvironment(*session, {})), timeout);
    if (!result) {
        return std::unexpected(cannotRun(result.error()));
    }
    if (result->timedOut) {
        // The timeout is reported in whole seconds, truncated: 1500 ms reads as 1 second.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        return std::unexpected(
            ActionError{ActionErrorKind::failed,
                        helperName + " did not finish within " + std::to_string(seconds) + " seconds"});
    }
    // Success needs both a zero status and a normal exit.
    if (result->exitStatus == 0 && !result->terminatedBySignal) {
        return {};
    }
    // A signal death carries 128 plus the signal number in exitStatus, so 137 is reported as
    // signal 9.
    const int status = result->terminatedBySignal ? result->exitStatus - 128 : result->exitStatus;
    return std::unexpected(failure(result->standardError, {status, result->terminatedBySignal}));
}

ActionError SessionHelperRunner::failureOf(const support::SpawnedProcess& process,
                                           const support::ProcessExit& exit) {
    return failure(process.standardError(), exit);
}

// The helper's last line on standard error comes first; only a silent helper gets a message built
// from its status or signal number.
ActionError SessionHelperRunner::failure(const std::string& standardError, const support::ProcessExit& exit) {
    std::string message = lastLineOf(standardError);
    if (message.empty()) {
        message = exit.bySignal ? helperName + " was ended by signal " + std::to_string(exit.status)
                                : helperName + " exited with status " + std::to_string(exit.status);
    }
    return {ActionErrorKind::failed, std::move(message)};
}

ActionError SessionHelperRunner::cannotRun(const support::SpawnError& error) {
    return {ActionErrorKind::failed, "Cannot run " + helperName + ": " + error.message()};
}

} // namespace lumivane::daemon::actions
