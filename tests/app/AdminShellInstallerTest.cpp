/*
 * Tests AdminShellInstaller. It builds /bin/bash command lines for the bundle's scripts with every
 * piece single-quoted, and a chain of commands that installs the API password file. It hands those
 * lines to a pkexec-based or osascript-based runner, and the runners turn tool and command
 * failures into messages the user can read. Small fake tools written into a temporary folder let
 * the real runner classes start real processes without any authentication prompt.
 * RecordingAdministratorRunner records each command line and answers through a callback, so a test
 * can inspect the password file while the chain "runs".
 */
#include "AdminShellInstaller.h"

#include "EventLoopWaiting.h"
#include "FakeTool.h"
#include "OsascriptRunner.h"
#include "PkexecRunner.h"
#include "QtPrinting.h"
#include "RecordingAdministratorRunner.h"
#include "TemporaryDirectory.h"
#include "lumivane/support/ShellQuote.h"

#include <QRegularExpression>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using support::singleQuoted;
using testing::awaitTask;
using testing::FakeTool;
using testing::readFile;
using testing::RecordingAdministratorRunner;
using testing::TemporaryDirectory;
using testing::writeFile;

using InstallerResult = std::expected<void, AdminShellInstallerError>;

// Splits on '\n' and keeps empty lines. Text after the last newline is dropped, which suits output
// from printf '%s\n', where every line ends in a newline. For example, "a\n\nb\n" gives {"a", "",
// "b"}, while "a\nb" gives only {"a"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::string line;
    for (const char character : text) {
        if (character == '\n') {
            result.push_back(line);
            line.clear();
        } else {
            line += character;
        }
    }
    return result;
}

// stat's result is not checked, so a missing file reads as mode 0 from the zeroed struct.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The 07777 mask drops the file-type bits but keeps setuid, setgid and sticky, so a file
    // created with mode 0600 compares equal to 0600U.
    return info.st_mode & 07777;
}

void makeExecutable(const fs::path& path, const std::string& contents) {
    writeFile(path, contents);
    // A plain perms value replaces the existing bits, which leaves exactly 0700: this user may run
    // the file and nobody else has any access.
    fs::permissions(path, fs::perms::owner_all);
}

// A stand-in for osascript that does what the real one does with our script: it reads the
// "do shell script" string literal back (\\ and \" escapes), runs the command with /bin/sh and
// reports a failure as "<range>: execution error: <message> (<status>)".
const char* const fakeOsascript = R"(#!/usr/bin/python3
import subprocess, sys
if sys.argv[1:2] != ['-e'] or len(sys.argv) != 3:
    sys.exit(64)
source = sys.argv[2]
prefix, suffix = 'do shell script "', '" with administrator privileges'
if not (source.startswith(prefix) and source.endswith(suffix)):
    print('0:1: syntax error: Expected end of line. (-2741)', file=sys.stderr)
    sys.exit(1)
body, command, index = source[len(prefix):-len(suffix)], '', 0
while index < len(body):
    character = body[index]
    if character == '\\':
        command += {'n': '\n', 't': '\t', 'r': '\r'}.get(body[index + 1], body[index + 1])
        index += 2
        continue
    if character == '"':
        print('0:1: syntax error: Expected end of line. (-2741)', file=sys.stderr)
        sys.exit(1)
    command += character
    index += 1
run = subprocess.run(['/bin/sh', '-c', command], capture_output=True, text=True)
if run.returncode != 0:
    message = run.stderr.strip() or 'The command exited with a non-zero status.'
    print('0:%d: execution error: %s (%d)' % (len(source), message, run.returncode), file=sys.stderr)
    sys.exit(1)
)";

// pkexec without the authentication, as this user: like pkexec, runs its arguments with a
// minimal environment from the target user's home folder (here one of the stand-in's own),
// so that a command line relying on the caller's variables or folder fails here too.
void makePassThroughPkexec(const fs::path& folder) {
    const fs::path home = folder / "pkexec-home";
    fs::create_directories(home);
    // The generated script changes into the fake home folder, or exits 127 if it cannot. It then
    // execs env -i with only HOME and PATH set. A command that uses $HOME therefore gets
    // pkexec-home rather than the test user's folder, and any other variable is unset.
    makeExecutable(folder / "pkexec",
                   "#!/bin/sh\ncd " + singleQuoted(home.string()) +
                       " || exit 127\nexec /usr/bin/env -i HOME=" + singleQuoted(home.string()) +
                       " PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$@\"\n");
}

// Selects both the runner class under test and the fake tool that gets written for it.
enum class RunnerKind { pkexec, osascript };

// Writes the matching fake tool into the folder and returns the real runner class pointed at it. A
// round trip therefore exercises the runner's own quoting and process start.
std::shared_ptr<AdministratorRunner> makeRunner(RunnerKind kind, const fs::path& folder) {
    if (kind == RunnerKind::pkexec) {
        makePassThroughPkexec(folder);
        return std::make_shared<PkexecRunner>(folder / "pkexec");
    }
    makeExecutable(folder / "osascript", fakeOsascript);
    return std::make_shared<OsascriptRunner>(folder / "osascript");
}

TEST(AdminShellInstaller, BuildsTheScriptCommandLinesWithEachPieceSingleQuoted) {
    // The apostrophe in the bundle name checks the shell escape: each ' becomes '\'' (close the
    // quote, an escaped quote, then reopen the quote).
    const AdminShellInstaller installer("/Applications/Bob's Server.app",
                                        std::make_shared<RecordingAdministratorRunner>());
    // scriptPath places the script name under Contents/Resources of the bundle, whatever the
    // bundle path contains.
    const fs::path install = installer.scriptPath(AdminShellInstaller::installScriptName);
    EXPECT_EQ(install, "/Applications/Bob's Server.app/Contents/Resources/install-daemon-admin.sh");
    EXPECT_EQ(installer.scriptCommandLine(install, {"/Applications/Bob's Server.app"}),
              R"(/bin/bash '/Applications/Bob'\''s Server.app/Contents/Resources/install-daemon-admin.sh' )"
              R"('/Applications/Bob'\''s Server.app')");
    // Without arguments the line ends right after the script's closing quote…
    EXPECT_EQ(
        installer.scriptCommandLine(installer.scriptPath(AdminShellInstaller::uninstallScriptName), {}),
        R"(/bin/bash '/Applications/Bob'\''s Server.app/Contents/Resources/uninstall-daemon-admin.sh')");
    // …while an empty argument is still passed.
    EXPECT_EQ(installer.scriptCommandLine("/s.sh", {"a", ""}), "/bin/bash '/s.sh' 'a' ''");
}

// The file is first copied beside its final name, then given root ownership and mode 600, and only
// then renamed over api-auth.json with mv -f. As a result, the final name only ever refers to a
// complete, private file. Because the steps are joined with &&, a failing step stops all the steps
// after it.
TEST(AdminShellInstaller, BuildsThePasswordFileChainForEachLayout) {
    // This test uses a fixed name. The saves tested further down use a new random name each time.
    const fs::path temporaryFile = "/tmp/lvs-api-auth-0.json";
    const AdminShellInstaller macOS("/B.app", std::make_shared<RecordingAdministratorRunner>(), macOSLayout);
    EXPECT_EQ(
        macOS.apiAuthCommandLine(temporaryFile),
        "/bin/mkdir -p '/Library/Application Support/Lumivane Server' && /bin/cp '/tmp/lvs-api-auth-0.json' "
        "'/Library/Application Support/Lumivane Server/lvs-api-auth-0.json' && /usr/sbin/chown root:wheel "
        "'/Library/Application Support/Lumivane Server/lvs-api-auth-0.json' && /bin/chmod 600 "
        "'/Library/Application Support/Lumivane Server/lvs-api-auth-0.json' && /bin/mv -f "
        "'/Library/Application Support/Lumivane Server/lvs-api-auth-0.json' "
        "'/Library/Application Support/Lumivane Server/api-auth.json'");

    // Root's copy goes to the fixed place, wherever the user points LVS_CONFIG_DIR.
    const testing::EnvironmentOverride configDirectory("LVS_CONFIG_DIR", "/home/someone/elsewhere");
    // Without the network part's group on the machine, root's file alone.
    PlatformLayout withoutNetworkGroup = linuxLayout;
    // Because no group by this name exists, the Linux chain leaves out any group step: the owner
    // is root:root and the mode is 600. The real-run test further down shows that an existing
    // group gives mode 0640 instead.
    withoutNetworkGroup.daemonNetworkAccount = "lvs-no-such-group";
    const AdminShellInstaller linux("/B.app", std::make_shared<RecordingAdministratorRunner>(),
                                    withoutNetworkGroup);
    EXPECT_EQ(
        linux.apiAuthCommandLine(temporaryFile),
        "/bin/mkdir -p '/etc/lumivane-server' && /bin/cp '/tmp/lvs-api-auth-0.json' "
        "'/etc/lumivane-server/lvs-api-auth-0.json' && /bin/chown root:root "
        "'/etc/lumivane-server/lvs-api-auth-0.json' && /bin/chmod 600 "
        "'/etc/lumivane-server/lvs-api-auth-0.json' "
        "&& /bin/mv -f '/etc/lumivane-server/lvs-api-auth-0.json' '/etc/lumivane-server/api-auth.json'");
}

TEST(AdminShellInstaller, EscapesTheCommandLineForTheScriptLiteral) {
    EXPECT_EQ(OsascriptRunner::scriptSource(R"(/bin/bash '/a "b"\c')"),
              R"(do shell script "/bin/bash '/a \"b\"\\c'" with administrator privileges)");
    // Backslashes are doubled before quotes are escaped, so an escape is never escaped twice.
    EXPECT_EQ(OsascriptRunner::scriptLiteralBody(R"(\")"), R"(\\\")");
    // The whole command line goes to /bin/sh -c as a single argument, so only that shell
    // interprets the quoting inside it.
    EXPECT_EQ(PkexecRunner("/usr/bin/pkexec").arguments("/bin/true 'x'"),
              (QStringList{"/bin/sh", "-c", "/bin/true 'x'"}));
}

// Bundle paths that a shell or a script literal would misread if any quoting were wrong.
class AdminShellRoundTrip : public ::testing::TestWithParam<std::tuple<RunnerKind, std::string>> {};

// The fake script writes $0 and then each argument on its own line to the record file. Comparing
// those lines with the expected list shows that the script path and every argument reached the
// script unchanged.
TEST_P(AdminShellRoundTrip, TheScriptReceivesItsPathAndArgumentsUnchanged) {
    const auto& [kind, bundleName] = GetParam();
    const TemporaryDirectory temporary;
    // The bundle name comes from the test parameter, so the script's own path contains the awkward
    // characters.
    const fs::path bundle = temporary / bundleName;
    const fs::path record = temporary / "arguments";
    fs::create_directories(bundle / "Contents/Resources");
    makeExecutable(bundle / "Contents/Resources/install-daemon-admin.sh",
                   "#!/bin/bash\nprintf '%s\\n' \"$0\" \"$@\" > " + singleQuoted(record.string()) + "\n");

    const AdminShellInstaller installer(bundle, makeRunner(kind, temporary.path()));
    // The empty string and the double space both catch lost quoting. An unquoted empty word would
    // vanish, and unquoted "two  words" would be split into two arguments.
    std::vector<std::string> arguments{bundle.string(), "", "two  words"};
    const InstallerResult result =
        awaitTask(installer.runScript(std::string(AdminShellInstaller::installScriptName), arguments));

    // Streaming the error's description makes a failed round trip show the runner's own message.
    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription().toStdString();
    EXPECT_EQ(lines(readFile(record)),
              (std::vector<std::string>{(bundle / "Contents/Resources/install-daemon-admin.sh").string(),
                                        bundle.string(), "", "two  words"}));
}

// Combine runs every bundle name with both runners, giving 2 × 6 = 12 cases. The names contain
// single and double quotes, backslashes, a $ expansion, backticks, ; and &&. Each of these would
// change the shell command, or end the script literal early, if left unescaped.
INSTANTIATE_TEST_SUITE_P(QuotesSpacesAndBackslashes, AdminShellRoundTrip,
                         ::testing::Combine(::testing::Values(RunnerKind::pkexec, RunnerKind::osascript),
                                            ::testing::Values("Lumivane Server.app", "Bob's Server.app",
                                                              R"(Say "hi".app)", R"(back\slash\\ and \".app)",
                                                              "$HOME `id` ';' &&.app",
                                                              R"(all ' " \ $ mixed.app)")));

// Runs twice: first with no script file at all, then with the file present but readable and
// writable only, with no execute bits. Both runs must give scriptMissing with the full script
// path.
TEST(AdminShellInstaller, AMissingOrNonExecutableScriptIsReportedAndNothingRuns) {
    const TemporaryDirectory temporary;
    const auto runner = std::make_shared<RecordingAdministratorRunner>();
    const AdminShellInstaller installer(temporary.path(), runner);
    const fs::path script = temporary / "Contents/Resources/uninstall-daemon-admin.sh";

    for (const bool present : {false, true}) {
        if (present) {
            fs::create_directories(script.parent_path());
            writeFile(script, "#!/bin/bash\nexit 0\n");
            fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
        }
        const InstallerResult result =
            awaitTask(installer.runScript(std::string(AdminShellInstaller::uninstallScriptName), {}));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  AdminShellInstallerError::scriptMissing(QString::fromStdString(script.string())));
        EXPECT_EQ(result.error().localizedDescription(),
                  "Install script not found in app bundle: " + QString::fromStdString(script.string()));
    }
    // The runner recorded no command line, so the script check happens before anything reaches the
    // runner.
    EXPECT_TRUE(runner->commandLines.empty());
}

// One row of the failure table. An empty toolBody means the test uses the working fake tool from
// makeRunner, so the failure comes from the command itself.
struct FailureCase {
    const char* name;
    RunnerKind kind;
    std::string toolBody; // the fake tool's script
    std::string command;  // what it is asked to run
    QString message;      // what the user is shown
};

// Gives googletest the case's name to print, instead of a byte dump of the struct.
void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class AdministratorFailures : public ::testing::TestWithParam<FailureCase> {};

// Every failure, whether from the tool or from the command, arrives as appleScriptFailed carrying
// a message. localizedDescription then returns exactly that message.
TEST_P(AdministratorFailures, BecomeAppleScriptFailedWithWordsTheUserUnderstands) {
    const FailureCase& failure = GetParam();
    const TemporaryDirectory temporary;
    std::shared_ptr<AdministratorRunner> runner;
    // A non-empty toolBody is a script that reproduces only one tool's stderr output and exit
    // status. It never runs the command.
    if (failure.toolBody.empty()) {
        runner = makeRunner(failure.kind, temporary.path());
    } else {
        makeExecutable(temporary / "tool", failure.toolBody);
        // The conditional operator needs one common type, so the first branch is spelled as
        // shared_ptr<AdministratorRunner> and the osascript branch converts to it.
        runner =
            failure.kind == RunnerKind::pkexec
                ? std::shared_ptr<AdministratorRunner>(std::make_shared<PkexecRunner>(temporary / "tool"))
                : std::make_shared<OsascriptRunner>(temporary / "tool");
    }
    const AdminShellInstaller installer(temporary.path(), runner);

    const InstallerResult result = awaitTask(installer.runAsAdministrator(failure.command));

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AdminShellInstallerError::appleScriptFailed(failure.message));
    EXPECT_EQ(result.error().localizedDescription(), failure.message);
}

// pkexec's own failures are recognized from their stderr with exit status 127 or 126. A bare 126
// still counts as dismissed. CommandNotFound also exits 127, but from the command, so it keeps the
// shell's text. Command stderr is trimmed ("  disk full  " becomes "disk full"). Silence gives
// "Administrator command failed". osascript's "User canceled. (-128)" maps to the dismissed
// message. The lambda names each case after FailureCase::name.
INSTANTIATE_TEST_SUITE_P(
    PkexecAndOsascript, AdministratorFailures,
    ::testing::Values(
        // What pkexec 122 prints and returns when it cannot, or may not, authorize.
        FailureCase{
            "PkexecNotAuthorized", RunnerKind::pkexec,
            "#!/bin/sh\nprintf 'Error executing command as another user: Not authorized\\n\\nThis incident "
            "has been reported.\\n' >&2\nexit 127\n",
            "/bin/true", PkexecRunner::notAuthorizedMessage()},
        FailureCase{
            "PkexecNoPolkit", RunnerKind::pkexec,
            "#!/bin/sh\necho 'Error getting authority: Error initializing authority: Could not connect: No "
            "such file or directory' >&2\nexit 127\n",
            "/bin/true", PkexecRunner::polkitMissingMessage()},
        FailureCase{
            "PkexecNoAgent", RunnerKind::pkexec,
            "#!/bin/sh\necho 'Error executing command as another user: No authentication agent found.' "
            ">&2\nexit 127\n",
            "/bin/true", PkexecRunner::noAuthenticationAgentMessage()},
        FailureCase{
            "PkexecDismissed", RunnerKind::pkexec,
            "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
            "/bin/true", ToolAdministratorRunner::promptDismissedMessage()},
        FailureCase{"PkexecDismissedSilently", RunnerKind::pkexec, "#!/bin/sh\nexit 126\n", "/bin/true",
                    ToolAdministratorRunner::promptDismissedMessage()},
        // 127 from the command itself, not from pkexec: the command's words.
        FailureCase{"CommandNotFound", RunnerKind::pkexec, "", "/no/such/command",
                    "/bin/sh: 1: /no/such/command: not found"},
        FailureCase{"CommandFailsWithAMessage", RunnerKind::pkexec, "", "echo '  disk full  ' >&2; exit 3",
                    "disk full"},
        FailureCase{"CommandFailsSilently", RunnerKind::pkexec, "", "exit 1", "Administrator command failed"},
        FailureCase{"OsascriptUserCanceled", RunnerKind::osascript,
                    "#!/bin/sh\necho '0:87: execution error: User canceled. (-128)' >&2\nexit 1\n",
                    "/bin/true", ToolAdministratorRunner::promptDismissedMessage()},
        FailureCase{"OsascriptCommandFails", RunnerKind::osascript, "", "echo 'No such file' >&2; exit 1",
                    "No such file"},
        FailureCase{"OsascriptSilent", RunnerKind::osascript, "#!/bin/sh\nexit 1\n", "/bin/true",
                    "Administrator command failed"}),
    [](const ::testing::TestParamInfo<FailureCase>& parameter) { return std::string(parameter.param.name); });

// No executable exists at the runner's path, so the process cannot start. That must come back as
// the polkit-missing failure, never as an empty success.
TEST(AdminShellInstaller, AToolThatCannotStartIsAFailureNotASuccess) {
    const TemporaryDirectory temporary;
    const AdminShellInstaller installer(temporary.path(),
                                        std::make_shared<PkexecRunner>(temporary / "no-pkexec"));
    const InstallerResult result = awaitTask(installer.runAsAdministrator("/bin/true"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              AdminShellInstallerError::appleScriptFailed(PkexecRunner::polkitMissingMessage()));
}

// The password record waits in a private temporary file only while root copies it.
class AdminShellPasswordFile : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    std::shared_ptr<RecordingAdministratorRunner> runner = std::make_shared<RecordingAdministratorRunner>();
    // The fourth argument is the folder for the temporary password file. temporary and runner are
    // declared above installer, so they are constructed before it.
    AdminShellInstaller installer{temporary / "bundle", runner, linuxLayout, temporary.path()};
    std::vector<fs::path> seenFiles;

    // The answer plays root's part. It finds the temporary file named in the command line and,
    // while the file still exists, checks that it has mode 0600 and holds exactly the record.
    void SetUp() override {
        runner->answer = [this](const std::string& commandLine) -> std::expected<void, AdministratorFailure> {
            const fs::path file = temporaryFileIn(commandLine);
            seenFiles.push_back(file);
            EXPECT_EQ(modeOf(file), 0600U);
            EXPECT_EQ(readFile(file), R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})");
            return {};
        };
    }

    // Finds lvs-api-auth-<uppercase UUID>.json in the line, with hex groups of 8, 4, 4, 4 and 12.
    // It builds that file's path inside temporary, then requires the whole line to equal
    // apiAuthCommandLine for that file.
    fs::path temporaryFileIn(const std::string& commandLine) const {
        static const QRegularExpression name("lvs-api-auth-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                             "[0-9A-F]{12}\\.json");
        const QRegularExpressionMatch match = name.match(QString::fromStdString(commandLine));
        EXPECT_TRUE(match.hasMatch()) << commandLine;
        const fs::path file = temporary / match.captured(0).toStdString();
        EXPECT_EQ(commandLine, installer.apiAuthCommandLine(file));
        return file;
    }
};

// The first save succeeds. The second reaches root's step and is refused, and the save must return
// the runner's text unchanged. The two saves used different file names, and neither file remains
// afterwards.
TEST_F(AdminShellPasswordFile, WritesAPrivateFileWithANewNameEachTimeAndRemovesIt) {
    const std::string record = R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})";
    EXPECT_TRUE(awaitTask(installer.saveApiAuth(record)).has_value());
    // inner is captured by value before the assignment replaces answer, so the new callback runs
    // the old checks rather than calling itself.
    runner->answer = [this, inner = runner->answer](const std::string& commandLine) {
        (void)inner(commandLine);
        return std::expected<void, AdministratorFailure>(
            std::unexpected(AdministratorFailure{"User canceled."}));
    };
    const auto failed = awaitTask(installer.saveApiAuth(record));

    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().localizedDescription(), "User canceled.");
    ASSERT_EQ(seenFiles.size(), 2U);
    EXPECT_NE(seenFiles[0], seenFiles[1]);
    for (const auto& file : seenFiles) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
}

// The temporary folder does not exist, so writing the file fails with ENOENT, kept as a
// std::error_code in reason. No command line ever reaches the runner.
TEST_F(AdminShellPasswordFile, AFileThatCannotBeWrittenEndsTheSaveBeforeAnyPrompt) {
    AdminShellInstaller nowhere(temporary / "bundle", runner, linuxLayout, temporary / "missing-folder");
    const auto result = awaitTask(nowhere.saveApiAuth("{}"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(std::get<std::error_code>(result.error().reason), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(runner->commandLines.empty());
}

// The chain runs for real through the pass-through pkexec. Because the owner is this user's own
// uid:gid, chown succeeds without root.
TEST(AdminShellInstaller, ThePasswordChainInstallsTheFileForRootAndTheNetworkPartsGroupAlone) {
    // The chain run for real, as this user, against a layout inside the test's folder.
    const TemporaryDirectory temporary;
    // The apostrophe and double quotes in the folder name test the chain's quoting when the shell
    // actually runs it.
    const std::string appSupport = (temporary / "Application Support" / "it's \"here\"").string();
    const std::string owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    PlatformLayout layout = linuxLayout;
    layout.appSupportDirectory = appSupport;
    layout.apiAuthFileOwner = owner;
    layout.daemonNetworkAccount = "lvs-no-such-group";
    makePassThroughPkexec(temporary.path());
    const AdminShellInstaller installer(
        temporary / "bundle", std::make_shared<PkexecRunner>(temporary / "pkexec"), layout, temporary.path());

    const std::string record =
        R"({"passwordEnabled":true,"passwordHash":"aGFzaA==","passwordSalt":"c2FsdA=="})";
    const auto result = awaitTask(installer.saveApiAuth(record));

    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription().toStdString();
    // The installed file must match the record byte for byte, and with no group its mode is 0600.
    EXPECT_EQ(readFile(fs::path(appSupport) / "api-auth.json"), record);
    EXPECT_EQ(modeOf(fs::path(appSupport) / "api-auth.json"), 0600U);

    // With the network part's group on the machine (here the user's own), the group reads it.
    const group* own = ::getgrgid(::getgid());
    ASSERT_NE(own, nullptr);
    // Naming the user's own group as the network account makes the chain add that group and widen
    // the mode to 0640.
    layout.daemonNetworkAccount = own->gr_name;
    const AdminShellInstaller sharing(
        temporary / "bundle", std::make_shared<PkexecRunner>(temporary / "pkexec"), layout, temporary.path());
    const auto shared = awaitTask(sharing.saveApiAuth(record));
    ASSERT_TRUE(shared.has_value()) << shared.error().localizedDescription().toStdString();
    struct stat status {};
    ASSERT_EQ(::stat((fs::path(appSupport) / "api-auth.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(status.st_gid, ::getgid());

    // After both saves, no file with the temporary prefix may remain in the folder the installer
    // was given.
    std::vector<fs::path> leftOver;
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
        if (entry.path().filename().string().starts_with(AdminShellInstaller::temporaryFilePrefix)) {
            leftOver.push_back(entry.path());
        }
    }
    EXPECT_TRUE(leftOver.empty());
}

} // namespace
} // namespace lumivane
