#include "lumivane/daemon/actions/SessionHelperRunner.h"

#include "FixedSessionSource.h"
#include "StandInHelperFolder.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/actions/HelperSessionActions.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::daemon::actions {
namespace {

using namespace std::chrono_literals;
using testing::FixedSessionSource;
using testing::StandInHelperFolder;
using testing::TemporaryDirectory;

// lvs-helper run as `nobody`, for real: the tests need root to switch users.
class SessionHelperRunnerTest : public ::testing::Test {
protected:
    // Skipped before any member is used, because without root the launcher cannot take on another
    // user's identity.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the helper as another user needs root";
        }
        std::filesystem::create_directories(home);
        // perms::all (0777) lets nobody, who does not own the folder, use it as its working
        // directory.
        std::filesystem::permissions(home, std::filesystem::perms::all);
    }

    TemporaryDirectory directory;
    StandInHelperFolder stand{directory.path()};
    std::filesystem::path home = directory / "home";
    FixedSessionSource sessions{testing::nobodySession(home)};
    SwitchUserLauncher launcher;
    support::ProcessSpawner spawner;
    SessionHelperRunner runner{sessions, launcher, spawner, stand.helper()};
};

TEST_F(SessionHelperRunnerTest, RunsTheHelperAsTheSessionUserInItsHomeWithItsEnvironmentOnly) {
    // Not close-on-exec: only the launcher keeps it from the helper.
    const int daemonDescriptor = ::open("/dev/null", O_RDONLY);
    HelperSessionActions actions(runner);
    const auto pressed = actions.pressMediaKey(MediaKey::volumeUp);
    ::close(daemonDescriptor);
    ASSERT_TRUE(pressed.has_value()) << pressed.error().message;

    const auto nobody = lookUpUser(65534);
    ASSERT_TRUE(nobody.has_value());
    std::string groups;
    for (const gid_t group : nobody->groups) {
        groups += (groups.empty() ? "" : " ") + std::to_string(group);
    }
    EXPECT_EQ(stand.recordsOf("run"), std::vector<std::string>{"mediakey volume-up"});
    EXPECT_EQ(stand.recordsOf("uid"), std::vector<std::string>{"65534 65534"});
    EXPECT_EQ(stand.recordsOf("gid"),
              std::vector<std::string>{std::to_string(nobody->gid) + " " + std::to_string(nobody->gid)});
    EXPECT_EQ(stand.recordsOf("groups"), std::vector<std::string>{groups});
    EXPECT_EQ(stand.recordsOf("cwd"), std::vector<std::string>{home.string()});
    EXPECT_EQ(stand.recordsOf("fds"), std::vector<std::string>{"0 1 2"});
    // Exactly these seven variables, built from the session, with nothing inherited from the test
    // process.
    EXPECT_EQ(stand.recordsOf("env"),
              (std::vector<std::string>{"HOME=" + home.string(), "USER=nobody", "LOGNAME=nobody",
                                        "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_SESSION_ID=7",
                                        "XDG_SESSION_TYPE=x11", "DISPLAY=:0"}));

    ASSERT_TRUE(actions.lockScreen().has_value());
    EXPECT_EQ(stand.recordsOf("run"), (std::vector<std::string>{"mediakey volume-up", "lock"}));
}

TEST_F(SessionHelperRunnerTest, AHelperThatFailsGivesItsLastLineOfStandardError) {
    // With several stderr lines, only the last becomes the error message.
    stand.setBehaviour("lock", {"stderr Failed to dlopen login.framework",
                                "stderr No way to lock the screen worked", "status 1"});
    EXPECT_EQ(runner.run({"lock"}, 20s),
              std::unexpected(ActionError{ActionErrorKind::failed, "No way to lock the screen worked"}));

    stand.setBehaviour("lock", {"status 3"});
    // With no stderr, the message gives the exit status.
    EXPECT_EQ(runner.run({"lock"}, 20s),
              std::unexpected(ActionError{ActionErrorKind::failed, "lvs-helper exited with status 3"}));
}

TEST_F(SessionHelperRunnerTest, AHelperThatHangsIsKilledAtItsTimeout) {
    stand.setBehaviour("mediakey", {"sleep 120000"});
    // The helper sleeps far past the 3 s timeout, so the runner must end it itself.
    const auto result = runner.run({"mediakey", "play"}, 3s);
    EXPECT_EQ(result, std::unexpected(ActionError{ActionErrorKind::failed,
                                                  "lvs-helper did not finish within 3 seconds"}));
    const auto pid = stand.recordsOf("pid");
    ASSERT_EQ(pid.size(), 1U);
    // kill with signal 0 fails once the recorded pid no longer exists, which shows the hung helper
    // was killed rather than left running.
    EXPECT_NE(::kill(std::stoi(pid[0]), 0), 0) << "the helper is still running";
}

TEST_F(SessionHelperRunnerTest, NothingRunsWithoutASessionOrAHelper) {
    FixedSessionSource nobodyThere{
        std::unexpected(ActionError{ActionErrorKind::noActiveSession, noActiveSessionMessage})};
    SessionHelperRunner withoutSession(nobodyThere, launcher, spawner, stand.helper());
    EXPECT_EQ(withoutSession.run({"lock"}, 20s),
              std::unexpected(ActionError{ActionErrorKind::noActiveSession, "No active user session"}));
    // With no session, the helper never ran and recorded nothing.
    EXPECT_EQ(stand.records(), std::vector<std::string>{});

    SessionHelperRunner withoutHelper(sessions, launcher, spawner, directory / "missing" / "lvs-helper");
    // A missing helper gives the exec failure in the error message.
    EXPECT_EQ(withoutHelper.run({"lock"}, 20s),
              std::unexpected(ActionError{ActionErrorKind::failed,
                                          "Cannot run lvs-helper: exec: No such file or directory"}));
}

} // namespace
} // namespace lumivane::daemon::actions
