#include "AdministratorRunner.h"

#include "AsyncProcess.h"
#include "OsascriptRunner.h"
#include "PkexecRunner.h"

namespace lumivane {

QCoro::Task<std::expected<void, AdministratorFailure>> ToolAdministratorRunner::run(std::string commandLine) {
    QStringList toolArguments = arguments(commandLine);
    const AsyncProcessResult result = co_await runProcessAsync(tool_, std::move(toolArguments));
    if (result.startError) {
        // A tool that cannot even start is a failure, never a silent success.
        co_return std::unexpected(AdministratorFailure{*result.startError});
    }
    if (result.exitStatus == 0) {
        co_return std::expected<void, AdministratorFailure>{};
    }
    co_return std::unexpected(AdministratorFailure{failureMessage(QString::fromUtf8(result.standardError))});
}

QString ToolAdministratorRunner::failureMessage(const QString& standardError) const {
    return standardError.trimmed();
}

std::shared_ptr<AdministratorRunner> makeHostAdministratorRunner() {
#if defined(__APPLE__)
    return std::make_shared<OsascriptRunner>();
#else
    return std::make_shared<PkexecRunner>();
#endif
}

} // namespace lumivane
