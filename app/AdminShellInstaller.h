#pragma once

#include "AdminShellInstallerError.h"
#include "AdministratorRunner.h"
#include "PrivilegedOperations.h"
#include "lumivane/Constants.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// The standard programs the root command lines call, by absolute path: the command may run
// with an emptied environment, and a search path is not to be trusted as root anyway.
struct AdminShellTools {
    std::string_view scriptShell;
    std::string_view makeDirectory;
    std::string_view copy;
    std::string_view changeOwner;
    std::string_view changeMode;
    std::string_view move;

    // The tools of the layout's platform (Linux keeps chown in /bin, macOS in /usr/sbin).
    static const AdminShellTools& forLayout(const PlatformLayout& layout);
};

inline constexpr AdminShellTools macOSAdminShellTools{"/bin/bash",       "/bin/mkdir", "/bin/cp",
                                                      "/usr/sbin/chown", "/bin/chmod", "/bin/mv"};
inline constexpr AdminShellTools linuxAdminShellTools{"/bin/bash",  "/bin/mkdir", "/bin/cp",
                                                      "/bin/chown", "/bin/chmod", "/bin/mv"};

// The way to root when the privileged helper cannot be used: shell command lines run by the
// administrator runner, which asks the user for an administrator's password each time.
// Installing and removing the daemon run the two scripts of the application bundle; writing
// api-auth.json is a fixed chain of standard commands. Keeps no state between calls; a call
// may outlive the installer.
class AdminShellInstaller {
    Q_DECLARE_TR_FUNCTIONS(AdminShellInstaller)

public:
    static constexpr std::string_view scriptsDirectory = "Contents/Resources/";
    static constexpr std::string_view installScriptName = "install-daemon-admin.sh";
    static constexpr std::string_view uninstallScriptName = "uninstall-daemon-admin.sh";
    static constexpr std::string_view temporaryFilePrefix = "lvs-api-auth-";

    // `temporaryDirectory` is where the password record waits for root's copy: the user's own
    // temporary folder.
    explicit AdminShellInstaller(std::filesystem::path appBundle,
                                 std::shared_ptr<AdministratorRunner> runner = makeHostAdministratorRunner(),
                                 const PlatformLayout& layout = hostLayout(),
                                 std::filesystem::path temporaryDirectory = userTemporaryDirectory(),
                                 std::optional<AdminShellTools> tools = std::nullopt);

    // Runs "<bundle>/Contents/Resources/<name>" with the arguments, through bash, as root.
    // scriptMissing when the file is absent or not executable for this user; nothing runs then.
    // `registration`, when given, is the privileged helper's registration, run first under the
    // same prompt; its outcome does not change the operation's.
    QCoro::Task<std::expected<void, AdminShellInstallerError>>
    runScript(std::string name, std::vector<std::string> arguments, std::string registration = {}) const;

    // Installs the bytes as the layout's api-auth.json, owned by root and readable only by it.
    // They wait in a temporary file of this user (mode 600, a new random name each time) that
    // is removed afterwards, whatever happened. `registration` as for runScript.
    QCoro::Task<std::expected<void, PrivilegedOperationError>>
    saveApiAuth(std::string jsonData, std::string registration = {}) const;

    // Runs one shell command line as root. A dismissed prompt, one that could not be shown, a
    // refusal or a failed command is appleScriptFailed with the runner's message, or
    // "Administrator command failed" without one.
    QCoro::Task<std::expected<void, AdminShellInstallerError>>
    runAsAdministrator(std::string commandLine) const;

    // `commandLine` after `registration` in one shell, the registration's output and outcome
    // dropped; `commandLine` alone without a registration.
    static std::string withRegistrationFirst(const std::string& registration, std::string commandLine);

    // The pieces above, as they are run.
    std::filesystem::path scriptPath(std::string_view name) const;
    std::string scriptCommandLine(const std::filesystem::path& script,
                                  const std::vector<std::string>& arguments) const;
    std::string apiAuthCommandLine(const std::filesystem::path& temporaryFile) const;
    std::filesystem::path newTemporaryFile() const;

    static std::filesystem::path userTemporaryDirectory();

private:
    std::filesystem::path appBundle_;
    std::shared_ptr<AdministratorRunner> runner_;
    const PlatformLayout& layout_;
    std::filesystem::path temporaryDirectory_;
    AdminShellTools tools_;
};

} // namespace lumivane
