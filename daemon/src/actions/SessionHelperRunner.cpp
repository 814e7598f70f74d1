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
        return std::unexpected(ActionError{ActionErrorKind::failed,
                                           "Cannot run " + helperName + ": " + process.error().message()});
    }
    return SessionHelperProcess{std::move(*session), std::move(*process)};
}

ActionResult<> SessionHelperRunner::run(const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds timeout) {
    auto started = start(arguments);
    if (!started) {
        return std::unexpected(started.error());
    }
    support::SpawnedProcess& process = *started->process;
    auto exit = process.waitForExit(timeout);
    if (!exit) {
        process.signal(SIGKILL);
        process.waitForExit();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        return std::unexpected(
            ActionError{ActionErrorKind::failed,
                        helperName + " did not finish within " + std::to_string(seconds) + " seconds"});
    }
    if (exit->status == 0 && !exit->bySignal) {
        return {};
    }
    return std::unexpected(failureOf(process, *exit));
}

ActionError SessionHelperRunner::failureOf(const support::SpawnedProcess& process,
                                           const support::ProcessExit& exit) {
    std::string message = lastLineOf(process.standardError());
    if (message.empty()) {
        message = exit.bySignal ? helperName + " was ended by signal " + std::to_string(exit.status)
                                : helperName + " exited with status " + std::to_string(exit.status);
    }
    return {ActionErrorKind::failed, std::move(message)};
}

} // namespace lumivane::daemon::actions
