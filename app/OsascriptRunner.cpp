/*
 * Builds the osascript arguments that run a command line with administrator rights, and turns
 * osascript's standard error into a user-facing message.
 */
#include "OsascriptRunner.h"

#include <QRegularExpression>

namespace lumivane {

std::string OsascriptRunner::scriptLiteralBody(std::string_view commandLine) {
    std::string escaped;
    escaped.reserve(commandLine.size());
    // One pass handles each character once, so the backslash added before a quote is not doubled
    // again: a"b\c becomes a\"b\\c.
    for (const char character : commandLine) {
        if (character == '\\') {
            escaped += "\\\\";
        } else if (character == '"') {
            escaped += "\\\"";
        } else {
            escaped += character;
        }
    }
    return escaped;
}

std::string OsascriptRunner::scriptSource(std::string_view commandLine) {
    return "do shell script \"" + scriptLiteralBody(commandLine) + "\" with administrator privileges";
}

QStringList OsascriptRunner::arguments(const std::string& commandLine) const {
    return {QStringLiteral("-e"), QString::fromStdString(scriptSource(commandLine))};
}

QString OsascriptRunner::failureMessage(int, const QString& standardError) const {
    static const QRegularExpression executionError(
        QStringLiteral(R"(^\d+:\d+: execution error: (.*) \((-?\d+)\)$)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QString trimmed = standardError.trimmed();
    const QRegularExpressionMatch match = executionError.match(trimmed);
    if (!match.hasMatch()) {
        // Text that does not have the execution-error shape is returned whole, only trimmed.
        return trimmed;
    }
    // Number -128 gives the shared dismissal message. Any other number gives only the captured
    // message, without the positions or the number.
    return match.captured(2) == QLatin1String("-128") ? promptDismissedMessage()
                                                      : match.captured(1).trimmed();
}

} // namespace lumivane
