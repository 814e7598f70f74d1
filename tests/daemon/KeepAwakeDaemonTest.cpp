#include "ChildProcess.h"
#include "StandInHelperFolder.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/support/SpawnedProcess.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::testing {
namespace {

using namespace std::chrono_literals;

// The daemon's end, orderly or not, ends its keep-awake helper and with it the holds; a
// daemon started again holds nothing.
class KeepAwakeDaemonTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the helper as another user needs root";
        }
    }

    // The helper path and mode are the daemon's only arguments. stderr goes to a file so that a
    // failed first answer can print what the daemon said.
    std::unique_ptr<ChildProcess> startDaemon(const std::string& mode) {
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            .program = LVS_KEEPAWAKE_DAEMON,
            .arguments = {stand.helper().string(), mode},
            .captureOutput = true,
            .logFile = directory / "daemon.stderr",
        });
    }

    TemporaryDirectory directory;
    StandInHelperFolder stand{directory.path()};
};

TEST_P(KeepAwakeDaemonTest, TheHelperAndItsHoldsEndWithTheDaemon) {
    if (GetParam() == SIGKILL && !support::ProcessSpawner::childrenEndWithTheSpawner()) {
        GTEST_SKIP() << "no parent-death signal on this platform: a killed daemon's helper outlives it";
    }
    const auto daemon = startDaemon("hold");
    ASSERT_EQ(daemon->readOutputLine(30s), "active 1") << readFile(directory / "daemon.stderr");
    const auto holds = stand.recordsOf("hold");
    ASSERT_EQ(holds.size(), 1U);
    // A hold record starts with the helper's pid and a space, so the text up to the first space is
    // the pid alone.
    const std::string helper = holds[0].substr(0, holds[0].find(' '));

    daemon->sendSignal(GetParam());
    if (GetParam() == SIGTERM) {
        EXPECT_EQ(daemon->readOutputLine(30s), "stopped");
        EXPECT_EQ(daemon->waitForExit(30s), 0);
        // An orderly stop waits for the release.
        EXPECT_EQ(stand.recordsOf("release"), std::vector<std::string>{helper});
    } else {
        // waitForExit is expected to report a killed child as 128 plus the signal number, which is
        // 137 for SIGKILL's 9.
        EXPECT_EQ(daemon->waitForExit(30s), 128 + SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return stand.recordsOf("release") == std::vector<std::string>{helper}; }))
            << "the helper did not release its holds after the daemon's death";
    }
    // kill with signal 0 sends nothing and fails once no process has that pid, so the wait ends
    // when the helper is gone.
    EXPECT_TRUE(waitUntil([&] { return ::kill(std::stoi(helper), 0) != 0; }));

    // Report mode only answers and exits, so "active 0" shows that no hold survived the earlier
    // daemon.
    const auto restarted = startDaemon("report");
    EXPECT_EQ(restarted->readOutputLine(30s), "active 0");
    EXPECT_EQ(restarted->waitForExit(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, KeepAwakeDaemonTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& parameter) {
                             return parameter.param == SIGTERM ? "Sigterm" : "Sigkill";
                         });

} // namespace
} // namespace lumivane::testing
