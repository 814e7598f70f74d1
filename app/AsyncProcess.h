#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>

namespace lumivane {

struct AsyncProcessResult {
    // Why the program could not be started; the other fields are then meaningless.
    std::optional<QString> startError;
    // The exit status; for a child ended by a signal, -1.
    int exitStatus = 0;
    QByteArray standardOutput; // empty unless it was asked for
    QByteArray standardError;
};

// Starts the program by its absolute path, attached to this process, and suspends until it has
// exited; the main thread keeps running meanwhile, however long the child takes (an
// administrator prompt may stay open for minutes). Standard input is /dev/null; standard
// output is captured only when asked for, otherwise discarded.
QCoro::Task<AsyncProcessResult> runProcessAsync(std::filesystem::path program, QStringList arguments,
                                                bool captureStandardOutput = false);

} // namespace lumivane
