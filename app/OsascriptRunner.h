#pragma once

#include "AdministratorRunner.h"

namespace lumivane {

// macOS: `osascript -e 'do shell script "<command line>" with administrator privileges'`; the
// system shows its own password dialog.
class OsascriptRunner final : public ToolAdministratorRunner {
public:
    explicit OsascriptRunner(std::filesystem::path osascript = "/usr/bin/osascript")
        : ToolAdministratorRunner(std::move(osascript)) {}

    QStringList arguments(const std::string& commandLine) const override;

    // The command line as the body of a string literal of the scripting language: every
    // backslash doubled first, then every double quote preceded by a backslash.
    static std::string scriptLiteralBody(std::string_view commandLine);
    // "do shell script \"<body>\" with administrator privileges"
    static std::string scriptSource(std::string_view commandLine);

protected:
    // osascript reports "<start>:<end>: execution error: <message> (<number>)"; the message
    // alone is what the scripting facility itself would hand over. Number -128 is the user
    // cancelling the password dialog.
    QString failureMessage(int exitStatus, const QString& standardError) const override;
};

} // namespace lumivane
