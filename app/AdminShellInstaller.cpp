/*
 * Builds shell command lines that run as root through a shared AdministratorRunner, and turns the
 * runner's failures into AdminShellInstallerError. runScript first checks that the bundle script
 * is executable, then runs it through the layout's script shell with each argument quoted.
 * saveApiAuth writes the JSON to a temporary file only this user can read, has root copy, chown,
 * chmod and rename it into the app support directory, and then deletes the temporary file. Both
 * may put a registration command in front, with its output and status dropped. Every root call
 * goes through runAsRoot, which holds its own reference to the runner.
 */
#include "AdminShellInstaller.h"

#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Process.h"
#include "lumivane/support/ShellQuote.h"
#include "lumivane/support/SystemAccounts.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <sys/stat.h>

namespace lumivane {

namespace {

using support::singleQuoted;

// Strips spaces and tabs from both ends; a blank or all-whitespace input gives an empty string,
// e.g. "  a b\t" becomes "a b".
std::string trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    // last - first + 1 is the inclusive length: for " ab " first is 1 and last is 2, so two
    // characters are kept.
    return std::string(text.substr(first, last - first + 1));
}

// A free coroutine with its own reference to the runner, so that the installer may go away
// while the prompt is shown.
QCoro::Task<std::expected<void, AdminShellInstallerError>>
runAsRoot(std::shared_ptr<AdministratorRunner> runner, std::string commandLine) {
    // The runner is held by this coroutine's own shared_ptr copy, so it stays alive across the
    // suspension even if the installer is destroyed.
    const auto outcome = co_await runner->run(std::move(commandLine));
    if (outcome) {
        co_return std::expected<void, AdminShellInstallerError>{};
    }
    // A failure without text still reaches the user, as the translated default message.
    const QString message = outcome.error().message.isEmpty()
                                ? AdminShellInstaller::tr("Administrator command failed")
                                : outcome.error().message;
    co_return std::unexpected(AdminShellInstallerError::appleScriptFailed(message));
}

} // namespace

const AdminShellTools& AdminShellTools::forLayout(const PlatformLayout& layout) {
    // Compares addresses, not contents: only the macOSLayout object itself gets the macOS tools,
    // and any other layout, even an identical copy, gets the Linux ones.
    return &layout == &macOSLayout ? macOSAdminShellTools : linuxAdminShellTools;
}

AdminShellInstaller::AdminShellInstaller(std::filesystem::path appBundle,
                                         std::shared_ptr<AdministratorRunner> runner,
                                         const PlatformLayout& layout,
                                         std::filesystem::path temporaryDirectory,
                                         std::optional<AdminShellTools> tools)
    : appBundle_(std::move(appBundle)), runner_(std::move(runner)), layout_(layout),
      temporaryDirectory_(std::move(temporaryDirectory)),
      tools_(tools.value_or(AdminShellTools::forLayout(layout))) {}

std::filesystem::path AdminShellInstaller::userTemporaryDirectory() {
    // encodeName turns Qt's temporary path into the local file-name bytes that std::filesystem
    // expects.
    return QFile::encodeName(QDir::tempPath()).toStdString();
}

std::filesystem::path AdminShellInstaller::scriptPath(std::string_view name) const {
    // scriptsDirectory already ends in "/", so plain concatenation gives e.g.
    // "<bundle>/Contents/Resources/install-daemon-admin.sh".
    return appBundle_ / (std::string(scriptsDirectory) + std::string(name));
}

std::string AdminShellInstaller::scriptCommandLine(const std::filesystem::path& script,
                                                   const std::vector<std::string>& arguments) const {
    // Arguments are quoted one by one and joined by single spaces, e.g. {"x", "y z"} ends the line
    // in "'x' 'y z'".
    std::string joined;
    for (const std::string& argument : arguments) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += singleQuoted(argument);
    }
    // Without arguments the line would end in a space; an empty argument ('') is kept.
    return trimmedSpacesAndTabs(std::string(tools_.scriptShell) + " " + singleQuoted(script.string()) + " " +
                                joined);
}

std::string AdminShellInstaller::apiAuthCommandLine(const std::filesystem::path& temporaryFile) const {
    // Fixed locations: root's copy must not follow LVS_CONFIG_DIR, which the user controls.
    const std::filesystem::path directory(layout_.appSupportDirectory);
    const std::string quotedDirectory = singleQuoted(directory.string());
    const std::string quotedFile = singleQuoted((directory / std::string(apiAuthFileName)).string());
    // The copy is made root's alone beside the file and then renamed over it, so that the
    // daemon reads the old file or the new one whole, never one being written or open to others.
    const std::string quotedCopy = singleQuoted((directory / temporaryFile.filename()).string());
    // Where the daemon's network part runs as a user of its own, its group reads the file too.
    std::string owner(layout_.apiAuthFileOwner);
    // The default is the layout's owner with mode 600, so only that owner can read the file.
    std::string mode = "600";
    if (const std::string account(layout_.daemonNetworkAccount); !account.empty()) {
        // The group must exist on this system; otherwise the owner and mode stay at their
        // defaults.
        if (const auto group = support::groupNamed(account); group && *group) {
            // Keeps the user part and sets the group to the account: "root:wheel" becomes
            // "root:<account>", and an owner without ':' is kept whole, because find gives npos
            // and substr then takes everything.
            owner = owner.substr(0, owner.find(':')) + ":" + account;
            mode = "640";
        }
    }
    // Joined with &&, so the first step that fails stops the chain and the final mv never replaces
    // the existing file; mkdir -p also succeeds when the directory already exists.
    return std::string(tools_.makeDirectory) + " -p " + quotedDirectory + " && " + std::string(tools_.copy) +
           " " + singleQuoted(temporaryFile.string()) + " " + quotedCopy + " && " +
           std::string(tools_.changeOwner) + " " + owner + " " + quotedCopy + " && " +
           std::string(tools_.changeMode) + " " + mode + " " + quotedCopy + " && " +
           std::string(tools_.move) + " -f " + quotedCopy + " " + quotedFile;
}

std::filesystem::path AdminShellInstaller::newTemporaryFile() const {
    // A fresh uppercase UUID on each call gives a file name like "lvs-api-auth-<UUID>.json", so
    // two saves never share a file.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return temporaryDirectory_ / (std::string(temporaryFilePrefix) + uuid.toStdString() + ".json");
}

std::string AdminShellInstaller::withRegistrationFirst(const std::string& registration,
                                                       std::string commandLine) {
    if (registration.empty()) {
        return commandLine;
    }
    // The braces make the redirection cover the whole registration, and ";" lets the command line
    // run whatever the registration returns, so the shell's status is the command line's: "r" and
    // "c" give "{ r; } >/dev/null 2>&1; c".
    return "{ " + registration + "; } >/dev/null 2>&1; " + commandLine;
}

QCoro::Task<std::expected<void, AdminShellInstallerError>>
AdminShellInstaller::runScript(std::string name, std::vector<std::string> arguments,
                               std::string registration) const {
    const std::filesystem::path script = scriptPath(name);
    // Checked before any prompt, so a missing script never asks for a password.
    if (!support::isExecutableFile(script)) {
        co_return std::unexpected(AdminShellInstallerError::scriptMissing(QFile::decodeName(script.c_str())));
    }
    co_return co_await runAsRoot(runner_,
                                 withRegistrationFirst(registration, scriptCommandLine(script, arguments)));
}

QCoro::Task<std::expected<void, AdminShellInstallerError>>
AdminShellInstaller::runAsAdministrator(std::string commandLine) const {
    // The same error mapping as runScript, without the script check.
    co_return co_await runAsRoot(runner_, std::move(commandLine));
}

QCoro::Task<std::expected<void, PrivilegedOperationError>>
AdminShellInstaller::saveApiAuth(std::string jsonData, std::string registration) const {
    const std::filesystem::path temporaryFile = newTemporaryFile();
    // Only this user may read the record before root has copied it.
    const auto written = support::writeFileAtomically(temporaryFile, jsonData, S_IRUSR | S_IWUSR);
    // A failed write returns before any prompt, and there is no temporary file to remove.
    if (!written) {
        co_return std::unexpected(PrivilegedOperationError{written.error()});
    }
    const auto outcome =
        co_await runAsRoot(runner_, withRegistrationFirst(registration, apiAuthCommandLine(temporaryFile)));
    // Removal runs on success and failure alike, and its own error is ignored so it cannot change
    // the result.
    std::error_code ignored;
    std::filesystem::remove(temporaryFile, ignored);
    if (!outcome) {
        co_return std::unexpected(PrivilegedOperationError{outcome.error()});
    }
    co_return std::expected<void, PrivilegedOperationError>{};
}

} // namespace lumivane
