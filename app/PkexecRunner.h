#pragma once

#include "AdministratorRunner.h"

namespace lumivane {

// Linux: `pkexec /bin/sh -c <command line>`; polkit's agent asks for the password. pkexec
// authorizes the process that started it, so the child must stay attached to the application,
// and it empties the environment, so the command line names every program by absolute path.
//
// pkexec exits 126 when the user dismissed the prompt, and 127 when it could not authorize:
// no polkit ("Error getting authority: ..."), no authentication agent ("Error creating textual
// authentication agent: ..." without a terminal, "... No authentication agent found."), or the
// user was refused ("... Not authorized"). Otherwise the status is the command's own (127 too
// for a command that was not found). The user reads our own words for what pkexec says, and
// the command's standard error for the rest; pkexec's words go to the log.
class PkexecRunner final : public ToolAdministratorRunner {
    Q_DECLARE_TR_FUNCTIONS(PkexecRunner)

public:
    static constexpr int promptDismissedStatus = 126;
    static constexpr int notAuthorizedStatus = 127;

    explicit PkexecRunner(std::filesystem::path pkexec = "/usr/bin/pkexec",
                          std::filesystem::path shell = "/bin/sh")
        : ToolAdministratorRunner(std::move(pkexec)), shell_(std::move(shell)) {}

    QStringList arguments(const std::string& commandLine) const override;

    static QString polkitMissingMessage();
    static QString noAuthenticationAgentMessage();
    static QString notAuthorizedMessage();

protected:
    QString failureMessage(int exitStatus, const QString& standardError) const override;
    QString toolMissingMessage(const QString& startError) const override;

private:
    std::filesystem::path shell_;
};

} // namespace lumivane
