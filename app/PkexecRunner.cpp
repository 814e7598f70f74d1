/*
 * Builds the arguments pkexec needs to run a command line through a shell, and maps pkexec's exit
 * status and standard error onto messages. The status 126 always means the prompt was dismissed.
 * The status 127 is inspected for pkexec's own phrases and replaced by a fixed message when one is
 * found. Everything else is the command's own standard error.
 */
#include "PkexecRunner.h"

#include <QFile>

namespace lumivane {

QStringList PkexecRunner::arguments(const std::string& commandLine) const {
    // The whole command line is one argument after -c, so the shell, not pkexec, splits and parses
    // it.
    return {QFile::decodeName(shell_.c_str()), QStringLiteral("-c"), QString::fromStdString(commandLine)};
}

QString PkexecRunner::polkitMissingMessage() {
    return tr("Administrator rights cannot be requested: polkit is not installed or not running. Install "
              "the packages polkitd and pkexec and make sure the polkit service runs, then try again.");
}

QString PkexecRunner::noAuthenticationAgentMessage() {
    return tr("Administrator rights cannot be requested: no polkit authentication agent runs in this "
              "session. Start your desktop's authentication agent (for example polkit-gnome or lxpolkit), "
              "then try again.");
}

QString PkexecRunner::notAuthorizedMessage() {
    return tr("Administrator rights were refused: the password was not accepted, or this user may not "
              "act as administrator. Nothing was changed.");
}

QString PkexecRunner::failureMessage(int exitStatus, const QString& standardError) const {
    // Checked before standard error is read, so 126 is a dismissal whatever was printed.
    if (exitStatus == promptDismissedStatus) {
        return promptDismissedMessage();
    }
    const QString said = standardError.trimmed();
    // A 127 with none of the phrases below falls through to standard error, as for a command that
    // was not found.
    if (exitStatus == notAuthorizedStatus) {
        // pkexec's own failures, told apart by what it says; anything else is the command's.
        const auto pkexecSaid = [&said](const char* words) {
            return said.contains(QLatin1String(words), Qt::CaseInsensitive);
        };
        QString message;
        // Checked in this order. "authentication agent" covers both the missing-agent and the
        // agent-creation errors.
        if (pkexecSaid("Error getting authority")) {
            message = polkitMissingMessage();
        } else if (pkexecSaid("authentication agent")) {
            message = noAuthenticationAgentMessage();
        } else if (pkexecSaid("Error executing command as another user")) {
            message = notAuthorizedMessage();
        }
        if (!message.isEmpty()) {
            // pkexec's own words reach only the log, and only when they were replaced.
            qWarning("pkexec: %s", qUtf8Printable(said));
            return message;
        }
    }
    return said;
}

QString PkexecRunner::toolMissingMessage(const QString&) const {
    // The start error is ignored: a pkexec that cannot be started is reported as missing polkit.
    return polkitMissingMessage();
}

} // namespace lumivane
