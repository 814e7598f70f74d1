#include "FakeTool.h"
#include "FixedSessionSource.h"
#include "StandInHelperFolder.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"
#include "lumivane/daemon/macos/ConsoleUserSessionSource.h"
#include "lumivane/daemon/macos/LaunchctlSessionLauncher.h"
#include "lumivane/daemon/macos/PmsetBatteryReader.h"
#include "lumivane/daemon/macos/PmsetPowerBackend.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::daemon::actions {
namespace {

using namespace std::chrono_literals;
using testing::FakeTool;
using testing::TemporaryDirectory;
using Invocations = std::vector<std::vector<std::string>>;

// What scutil says for "show State:/Users/ConsoleUser" with someone logged in.
std::string consoleUser(const std::string& name, uid_t uid) {
    // Name and UID sit at the top level. The nested SessionInfo carries another name and uid 501,
    // so a parser that read nested keys would pick the wrong user. The text ends in a newline, as
    // printing needs.
    return "<dictionary> {\n"
           "  GID : 20\n"
           "  Name : " +
           name +
           "\n"
           "  SessionInfo : <array> {\n"
           "    0 : <dictionary> {\n"
           "      kCGSSessionAuditIDKey : 100006\n"
           "      kCGSSessionIDKey : 257\n"
           "      kCGSSessionOnConsoleKey : TRUE\n"
           "      kCGSSessionUserIDKey : 501\n"
           "      kCGSSessionUserNameKey : someoneelse\n"
           "    }\n"
           "  }\n"
           "  UID : " +
           std::to_string(uid) + "\n}\n";
}

// A fake tool that prints `output` and exits with `status`.
std::string printing(const std::string& output, int status = 0) {
    // The quoted heredoc delimiter keeps the shell from expanding $ or backticks in output. output
    // must end in a newline so that the closing delimiter stands on its own line.
    return "cat <<'LVS_OUTPUT'\n" + output + "LVS_OUTPUT\nexit " + std::to_string(status);
}

TEST(ConsoleUserSessionSource, TheConsoleUserIsTheSessionAndNobodyAtTheLoginWindow) {
    TemporaryDirectory directory;
    // The fake saves its stdin, and the check below shows the single command sent to scutil.
    FakeTool scutil(directory.path(), "scutil",
                    "cat > '" + (directory / "scutil.input").string() + "'\n" +
                        printing(consoleUser("nobody", 65534)));
    ConsoleUserSessionSource source(scutil.path());

    const auto session = source.activeSession();
    ASSERT_TRUE(session.has_value()) << session.error().message;
    // The session id is the uid as text, and no environment is added.
    EXPECT_EQ(session->id, "65534");
    EXPECT_EQ(session->user, *lookUpUser(65534));
    EXPECT_EQ(session->environment, std::vector<std::string>{});
    EXPECT_EQ(testing::readFile(directory / "scutil.input"), "show State:/Users/ConsoleUser\n");
    EXPECT_FALSE(source.hasEnded(*session));

    // loginwindow at the console counts as nobody, and the session read before now reports that it
    // has ended.
    scutil.setBody(printing(consoleUser("loginwindow", 0)));
    EXPECT_EQ(source.activeSession(),
              std::unexpected(ActionError{ActionErrorKind::noActiveSession, "No active user session"}));
    EXPECT_TRUE(source.hasEnded(*session));

    // root at the console also counts as nobody.
    scutil.setBody(printing(consoleUser("root", 0)));
    EXPECT_EQ(source.activeSession().error().kind, ActionErrorKind::noActiveSession);

    // A nonzero exit gives serviceUnavailable, with the tool's stderr line as the message.
    scutil.setBody("echo 'configd is not running' >&2; exit 1");
    EXPECT_EQ(source.activeSession(),
              std::unexpected(ActionError{ActionErrorKind::serviceUnavailable, "configd is not running"}));
}

TEST(ConsoleUserSessionSource, ReadsOnlyTheDictionarysOwnKeys) {
    // A uid comes back only when both a Name and a fully numeric UID are in the dictionary, so
    // "50x" is refused.
    EXPECT_EQ(consoleUserFromScutil(consoleUser("alice", 501)), 501U);
    EXPECT_EQ(consoleUserFromScutil("  No such key\n"), std::nullopt);
    EXPECT_EQ(consoleUserFromScutil("<dictionary> {\n  UID : 501\n}\n"), std::nullopt) << "no name";
    EXPECT_EQ(consoleUserFromScutil("<dictionary> {\n  Name : alice\n  UID : 50x\n}\n"), std::nullopt);
}

TEST(LaunchctlSessionLauncher, JoinsTheUsersBootstrapThenTakesOnTheUserAndExactlyTheEnvironment) {
    const ActiveSession session = testing::nobodySession("/Users/nobody");
    const auto request =
        LaunchctlSessionLauncher{}.command(session, "/usr/local/libexec/lumivane-server/lvs-helper",
                                           {"mediakey", "play"}, {"HOME=/Users/nobody", "USER=nobody"});
    EXPECT_EQ(request.program, "/bin/launchctl");
    EXPECT_EQ(request.arguments, (std::vector<std::string>{
                                     "asuser", "65534", "/usr/bin/sudo", "-n", "-u", "#65534", "--",
                                     "/usr/bin/env", "-i", "HOME=/Users/nobody", "USER=nobody",
                                     "/usr/local/libexec/lumivane-server/lvs-helper", "mediakey", "play"}));
    // launchctl itself runs with a fixed PATH only; the user's variables reach the helper through
    // env -i.
    EXPECT_EQ(request.environment, std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
    EXPECT_EQ(request.workingDirectory, "/Users/nobody");
    EXPECT_EQ(request.credentials, std::nullopt) << "launchctl asuser needs root";
}

TEST(LaunchctlSessionLauncher, TheHelperRunsThroughTheWholeChain) {
    TemporaryDirectory directory;
    testing::StandInHelperFolder stand(directory / "helper");
    // launchctl and sudo stand-ins record their arguments and run the rest of the chain.
    FakeTool launchctl(directory.path(), "launchctl", "shift 2; exec \"$@\"");
    FakeTool sudo(directory.path(), "sudo", "while [ \"$1\" != -- ]; do shift; done; shift; exec \"$@\"");
    LaunchctlSessionLauncher launcher(
        {.launchctl = launchctl.path(), .sudo = sudo.path(), .env = "/usr/bin/env"});
    testing::FixedSessionSource sessions{testing::nobodySession(directory.path())};
    support::ProcessSpawner spawner;
    SessionHelperRunner runner(sessions, launcher, spawner, stand.helper());

    // The runner takes the session from sessions, builds the command with launcher and runs it
    // with spawner, waiting at most 20 seconds.
    ASSERT_TRUE(runner.run({"lock"}, 20s).has_value());
    EXPECT_EQ(launchctl.invocations().size(), 1U);
    EXPECT_EQ(sudo.invocations(),
              (Invocations{{"-n", "-u", "#65534", "--", "/usr/bin/env", "-i",
                            "HOME=" + directory.path().string(), "USER=nobody", "LOGNAME=nobody",
                            "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_SESSION_ID=7", "XDG_SESSION_TYPE=x11",
                            "DISPLAY=:0", stand.helper().string(), "lock"}}));
    EXPECT_EQ(stand.recordsOf("run"), std::vector<std::string>{"lock"});
    EXPECT_EQ(stand.recordsOf("cwd"), std::vector<std::string>{directory.path().string()});
    // The helper saw exactly the variables passed to env, because env -i cleared the rest, and it
    // ran in the session's home folder.
    EXPECT_EQ(stand.recordsOf("env"),
              (std::vector<std::string>{"HOME=" + directory.path().string(), "USER=nobody", "LOGNAME=nobody",
                                        "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_SESSION_ID=7",
                                        "XDG_SESSION_TYPE=x11", "DISPLAY=:0"}));
}

class PmsetPowerBackendTest : public ::testing::Test {
protected:
    // `pmset -g` as a MacBook answers it (abridged).
    static std::string pmsetSettings(const std::string& hibernateMode) {
        return "System-wide power settings:\n"
               "Currently in use:\n"
               " standby              1\n"
               " Sleep On Power Button 1\n"
               " hibernatefile        /var/vm/sleepimage\n"
               " powernap             1\n"
               " displaysleep         10\n"
               " sleep                1\n"
               " hibernatemode        " +
               hibernateMode + "\n ttyskeepawake        1\n";
    }

    TemporaryDirectory directory;
    FakeTool shutdown{directory.path(), "shutdown", "exit 0"};
    // The fake prints the settings only for -g, with hibernatemode 3; any other call succeeds
    // silently.
    FakeTool pmset{directory.path(), "pmset",
                   "if [ \"$1\" = -g ]; then\n" + printing(pmsetSettings("3")) + "\nfi\nexit 0"};
};

TEST_F(PmsetPowerBackendTest, EachActionRunsItsTool) {
    PmsetPowerBackend backend({.shutdown = shutdown.path(), .pmset = pmset.path()});
    ASSERT_TRUE(backend.perform(PowerAction::shutdown).has_value());
    ASSERT_TRUE(backend.perform(PowerAction::reboot).has_value());
    ASSERT_TRUE(backend.perform(PowerAction::sleep).has_value());
    // Shutdown runs "-h now", reboot runs "-r now", and sleep goes through pmset sleepnow.
    EXPECT_EQ(shutdown.invocations(), (Invocations{{"-h", "now"}, {"-r", "now"}}));
    EXPECT_EQ(pmset.invocations(), (Invocations{{"sleepnow"}}));
    EXPECT_EQ(backend.scheduleShutdown(PowerAction::shutdown, std::chrono::system_clock::now()), false)
        << "later actions wait on the daemon's timer";
}

TEST_F(PmsetPowerBackendTest, HibernationSleepsInModeTwentyFiveAndPutsTheUsersModeBack) {
    {
        PmsetPowerBackend backend(
            {.shutdown = shutdown.path(), .pmset = pmset.path(), .hibernateModeRestoreDelay = 0ms});
        ASSERT_TRUE(backend.perform(PowerAction::hibernate).has_value());
        EXPECT_TRUE(testing::waitUntil([&] { return pmset.invocations().size() == 5; }));
    }
    // Settings are read twice, the mode is set to 25, the machine sleeps, and then 3, the value
    // read from the settings, is written back.
    EXPECT_EQ(
        pmset.invocations(),
        (Invocations{
            {"-g"}, {"-g"}, {"-a", "hibernatemode", "25"}, {"sleepnow"}, {"-a", "hibernatemode", "3"}}));
}

TEST_F(PmsetPowerBackendTest, RefusesWhatTheMachineCannotDo) {
    PmsetPowerBackend backend({.shutdown = directory / "missing", .pmset = pmset.path()});
    // A missing shutdown tool is refused, naming its path, before anything runs.
    EXPECT_EQ(backend.perform(PowerAction::shutdown),
              std::unexpected(ActionError{ActionErrorKind::notAvailable,
                                          "Shutdown is not available: " + (directory / "missing").string() +
                                              " is missing"}));
    // Settings without a hibernatemode line make hibernation unavailable.
    pmset.setBody("echo 'System-wide power settings:'; exit 0");
    EXPECT_EQ(backend.checkAvailable(PowerAction::hibernate),
              std::unexpected(ActionError{ActionErrorKind::notAvailable,
                                          "Hibernation is not available on this machine"}));
    // A failing pmset gives the failed kind, with its stderr text as the message.
    pmset.setBody("echo 'pmset: Sleep is disabled' >&2; exit 1");
    EXPECT_EQ(backend.perform(PowerAction::sleep),
              std::unexpected(ActionError{ActionErrorKind::failed, "pmset: Sleep is disabled"}));
}

TEST(PmsetBatteryReader, ReadsTheToolsAnswerAndCountsAFailureAsNoBattery) {
    TemporaryDirectory directory;
    FakeTool pmset(
        directory.path(), "pmset",
        printing("Now drawing from 'Battery Power'\n"
                 " -InternalBattery-0 (id=4653155)\t87%; discharging; 5:27 remaining present: true\n"));
    PmsetBatteryReader reader(pmset.path());
    // "87%; discharging" gives present, 87, and both flags false; the reader asks pmset for "-g
    // batt".
    EXPECT_EQ(reader.read(), (BatteryInfo{true, 87, false, false}));
    EXPECT_EQ(pmset.invocations(), (Invocations{{"-g", "batt"}}));
    pmset.setBody("exit 1");
    // A nonzero exit reads as no battery rather than as an error.
    EXPECT_EQ(reader.read(), (BatteryInfo{false, std::nullopt, std::nullopt, std::nullopt}));
}

} // namespace
} // namespace lumivane::daemon::actions
