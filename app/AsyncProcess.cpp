#include "AsyncProcess.h"

#include <QCoro/QCoroProcess>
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
    const bool started = co_await qCoro(process).start(QIODevice::ReadOnly);
    if (!started) {
        co_return AsyncProcessResult{.startError = process.errorString()};
    }
    // No timeout: the child may be waiting for the user.
    if (process.state() != QProcess::NotRunning) {
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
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
