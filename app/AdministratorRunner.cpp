/*
 * Provides the common run logic for the tool-based runners: a subclass supplies the tool's
 * arguments, the tool runs asynchronously, and a start error or a non-zero exit becomes an
 * AdministratorFailure built by overridable message hooks; the host runner is chosen at compile
 * time.
 */
#include "AdministratorRunner.h"

#include "AsyncProcess.h"
#include "OsascriptRunner.h"
#include "PkexecRunner.h"

namespace lumivane {

QCoro::Task<std::expected<void, AdministratorFailure>> ToolAdministratorRunner::run(std::string commandLine) {
    // The subclass decides how the command line is wrapped for its tool.
    QStringList toolArguments = arguments(commandLine);
    const AsyncProcessResult result = co_await runProcessAsync(tool_, std::move(toolArguments));
    // A set startError means no child ever ran, so the exit status is meaningless.
    if (result.startError) {
        // A tool that cannot even start is a failure, never a silent success.
        qWarning("Could not start %s: %s", tool_.c_str(), qUtf8Printable(*result.startError));
        co_return std::unexpected(AdministratorFailure{toolMissingMessage(*result.startError)});
    }
    // runProcessAsync reports a crash as -1, so only a normal exit with code 0 counts as success.
    if (result.exitStatus == 0) {
        co_return std::expected<void, AdministratorFailure>{};
    }
    const QString standardError = QString::fromUtf8(result.standardError);
    co_return std::unexpected(AdministratorFailure{failureMessage(result.exitStatus, standardError)});
}

QString ToolAdministratorRunner::promptDismissedMessage() {
    return tr("The administrator password prompt was dismissed. Nothing was changed.");
}

// The exit status is ignored here; subclasses may use it to tell a dismissed prompt from a failed
// command.
QString ToolAdministratorRunner::failureMessage(int, const QString& standardError) const {
    return standardError.trimmed();
}

QString ToolAdministratorRunner::toolMissingMessage(const QString& startError) const {
    return startError;
}

std::shared_ptr<AdministratorRunner> makeHostAdministratorRunner() {
#if defined(__APPLE__)
    return std::make_shared<OsascriptRunner>();
#else
    return std::make_shared<PkexecRunner>();
#endif
}

} // namespace lumivane
