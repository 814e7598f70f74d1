#include "AsyncProcess.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QProcess>

namespace lumivane {

QCoro::Task<AsyncProcessResult> runProcessAsync(std::filesystem::path program, QStringList arguments,
                                                bool captureStandardOutput) {
    QProcess process;
    process.setProgram(QFile::decodeName(program.c_str()));
    process.setArguments(std::move(arguments));
    process.setStandardInputFile(QProcess::nullDevice());
    if (!captureStandardOutput) {
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    process.start(QIODevice::ReadOnly);
    // The start's outcome arrives through the event loop; a program that cannot be executed
    // ends the start at once rather than after a timeout.
    while (process.state() == QProcess::Starting) {
        co_await qCoro(&process, &QProcess::stateChanged);
    }
    if (process.error() == QProcess::FailedToStart) {
        co_return AsyncProcessResult{.startError = process.errorString()};
    }
    // No timeout: the child may be waiting for the user.
    if (process.state() != QProcess::NotRunning) {
        co_await qCoro(&process, &QProcess::finished);
    }
    AsyncProcessResult result;
    result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (captureStandardOutput) {
        result.standardOutput = process.readAllStandardOutput();
    }
    result.standardError = process.readAllStandardError();
    co_return result;
}

} // namespace lumivane
