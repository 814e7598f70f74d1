#pragma once

#include "AdministratorRunner.h"

namespace lumivane {

// Linux: `pkexec /bin/sh -c <command line>`; polkit's agent asks for the password. pkexec
// authorizes the process that started it, so the child must stay attached to the application,
// and it empties the environment, so the command line names every program by absolute path.
// It exits 126 when the user dismissed the prompt, 127 when the user is not authorized or no
// agent is running (saying why on standard error), and with the command's own status
// otherwise; all of these surface as the trimmed standard error.
class PkexecRunner final : public ToolAdministratorRunner {
public:
    explicit PkexecRunner(std::filesystem::path pkexec = "/usr/bin/pkexec",
                          std::filesystem::path shell = "/bin/sh")
        : ToolAdministratorRunner(std::move(pkexec)), shell_(std::move(shell)) {}

    QStringList arguments(const std::string& commandLine) const override;

private:
    std::filesystem::path shell_;
};

} // namespace lumivane
