/*
 * Tests ProcessSpawner, the SpawnedProcess handles it returns, and runSpawned, which runs a
 * request to its end under a timeout. A child must start with exactly the given environment,
 * folder, credentials and descriptors. Its handle then gives output a line at a time, the captured
 * standard error, the exit through waitForExit, exit() or a handler, and lets signals be sent.
 * Several cases leave a grandchild holding the streams open, to show that the child's end is seen
 * apart from the streams closing; they kill that grandchild afterwards by its printed pid.
 */
#include "lumivane/support/SpawnedProcess.h"

#include "TemporaryDirectory.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace lumivane::support {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TemporaryDirectory;

// One spawner per test, shared by all of that test's spawnShell calls.
class SpawnedProcessTest : public ::testing::Test {
protected:
    // The -c and the script go in front of any given arguments, so extra arguments become $0, $1
    // and so on; when the spawn fails, the test is failed and null comes back.
    std::unique_ptr<SpawnedProcess> spawnShell(const std::string& script, SpawnRequest request = {}) {
        request.program = "/bin/sh";
        request.arguments.insert(request.arguments.begin(), {"-c", script});
        auto spawned = spawner.spawn(request);
        EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().message());
        return spawned ? std::move(*spawned) : nullptr;
    }

    ProcessSpawner spawner;
};

// env sorted under the C locale gives a fixed order, so the lines compare as one list; the loop
// ends when waitForOutputLine returns nothing. Standard error is kept apart from these lines and
// read through standardError().
TEST_F(SpawnedProcessTest, RunsWithExactlyTheGivenEnvironmentAndFolder) {
    TemporaryDirectory directory;
    const auto process = spawnShell("env | LC_ALL=C sort; pwd; echo oops >&2; exit 3",
                                    {.environment = {"ALPHA=1", "BETA=two words"},
                                     .workingDirectory = directory.path(),
                                     .captureOutput = true});
    std::vector<std::string> lines;
    while (auto line = process->waitForOutputLine(20s)) {
        lines.push_back(*line);
    }
    EXPECT_EQ(process->waitForExit(), (ProcessExit{3, false}));
    // The shell adds PWD itself; nothing of the test's own environment is there.
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("PWD="); });
    EXPECT_EQ(lines, (std::vector<std::string>{"ALPHA=1", "BETA=two words", directory.path().string()}));
    EXPECT_EQ(process->standardError(), "oops\n");
}

// The child still starts when it cannot enter its folder, and it then runs from /.
TEST_F(SpawnedProcessTest, AFolderThatCannotBeEnteredLeavesTheChildInTheRoot) {
    const auto process =
        spawnShell("pwd", {.workingDirectory = "/nonexistent/folder", .captureOutput = true});
    EXPECT_EQ(process->waitForOutputLine(20s), "/");
}

// open without O_CLOEXEC leaves the descriptor inheritable, so only the spawner can keep it from
// the child; the shell's own fd listing must hold only 0, 1 and 2.
TEST_F(SpawnedProcessTest, InheritsNoDescriptorOfTheCaller) {
    // Neither close-on-exec nor the spawner's own pipes may reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const auto process = spawnShell("ls /proc/$$/fd", {.captureOutput = true});
    std::vector<std::string> descriptors;
    while (auto line = process->waitForOutputLine(20s)) {
        descriptors.push_back(*line);
    }
    ::close(leaked);
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
}

// The spawning thread blocks SIGTERM and ignores SIGPIPE; grep prints the child's SigBlk and
// SigIgn masks, which must both be zero, and the sleeper must die of the SIGTERM it is sent. Both
// settings are put back before any assertion, so a failure leaves the test process as it found it.
TEST_F(SpawnedProcessTest, ChildStartsWithDefaultSignalHandlingWhateverTheCallerBlocks) {
    sigset_t blocked, previous;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const auto ignoredPipe = ::signal(SIGPIPE, SIG_IGN);
    // Its thread inherits the blocked stop signals, as every thread of the daemon does.
    ProcessSpawner blockingSpawner;
    auto status = blockingSpawner.spawn({.program = "/bin/grep",
                                         .arguments = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"},
                                         .captureOutput = true});
    auto sleeper = blockingSpawner.spawn({.program = "/bin/sleep", .arguments = {"120"}});
    ::signal(SIGPIPE, ignoredPipe);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(status && sleeper);

    EXPECT_EQ((*status)->waitForOutputLine(20s), "SigBlk:\t0000000000000000");
    EXPECT_EQ((*status)->waitForOutputLine(20s), "SigIgn:\t0000000000000000");
    (*sleeper)->signal(SIGTERM);
    EXPECT_EQ((*sleeper)->waitForExit(), (ProcessExit{SIGTERM, true}));
}

// read finds no newline in /dev/zero, so the first child runs until it is killed and exit() is
// still empty when the handler is set. The second child has already ended when its handler is set,
// and the handler must run at once with that exit.
TEST_F(SpawnedProcessTest, ReportsTheEndOnceToTheHandlerEvenWhenSetLate) {
    std::atomic<int> calls{0};
    ProcessExit seen;
    const auto process = spawnShell("read never < /dev/zero; exit 5");
    process->setExitHandler([&](const ProcessExit& ended) {
        seen = ended;
        ++calls;
    });
    EXPECT_EQ(process->exit(), std::nullopt);
    process->signal(SIGKILL);
    EXPECT_EQ(process->waitForExit(), (ProcessExit{SIGKILL, true}));
    // The handler runs after the waiters are woken.
    for (int tries = 0; calls == 0 && tries < 2000; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, (ProcessExit{SIGKILL, true}));

    const auto ended = spawnShell("exit 5");
    ended->waitForExit();
    ended->setExitHandler([&](const ProcessExit& exit) { seen = exit; });
    EXPECT_EQ(seen, (ProcessExit{5, false}));
    // Signalling an ended child does nothing (its number may be someone else's by now).
    ended->signal(SIGKILL);
}

// The background sleep keeps the child's pipes open after the shell exits; waitForExit must still
// return on the exit, and no further line comes after the pid.
TEST_F(SpawnedProcessTest, NoticesTheEndWhileAGrandchildKeepsTheStreamsOpen) {
    const auto process = spawnShell("sleep 120 & echo $!; echo bye >&2", {.captureOutput = true});
    const auto grandchild = process->waitForOutputLine(20s);
    ASSERT_TRUE(grandchild.has_value());
    EXPECT_EQ(process->waitForExit(), (ProcessExit{0, false}));
    EXPECT_EQ(process->standardError(), "bye\n");
    EXPECT_EQ(process->waitForOutputLine(20s), std::nullopt);
    ::kill(std::stoi(*grandchild), SIGKILL);
}

// The error names the step of the start that failed; a missing program fails at exec with ENOENT.
TEST_F(SpawnedProcessTest, TellsWhichStepOfTheStartFailed) {
    const auto missing = spawner.spawn({.program = "/nonexistent/tool"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().step, "exec");
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

// The three lines of id give the user, the group and the full group list, in that order.
TEST_F(SpawnedProcessTest, SwitchesToTheGivenUserGroupAndGroups) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching users needs root";
    }
    const auto process =
        spawnShell("id -u; id -g; id -G",
                   {.credentials = UserCredentials{65534, 65534, {65534, 4242}}, .captureOutput = true});
    EXPECT_EQ(process->waitForOutputLine(20s), "65534");
    EXPECT_EQ(process->waitForOutputLine(20s), "65534");
    EXPECT_EQ(process->waitForOutputLine(20s), "65534 4242");
    EXPECT_EQ(process->waitForExit(), (ProcessExit{0, false}));
}

// runSpawned returns the status and both captured streams together once the child has ended,
// within 60 seconds.
TEST(RunSpawned, WaitsForTheChildAndGivesItsStreamsAndStatus) {
    const auto result = runSpawned(
        {.program = "/bin/sh", .arguments = {"-c", "echo out; echo err >&2; exit 4"}, .captureOutput = true},
        60s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitStatus, 4);
    EXPECT_FALSE(result->terminatedBySignal || result->timedOut);
    EXPECT_EQ(result->standardOutput, "out\n");
    EXPECT_EQ(result->standardError, "err\n");
}

TEST(RunSpawned, SeesTheEndWhileAGrandchildKeepsTheStreamsOpen) {
    // Were it waiting for the streams to close, it would run into its timeout.
    const auto result = runSpawned(
        {.program = "/bin/sh", .arguments = {"-c", "sleep 120 & echo $!; exit 2"}, .captureOutput = true},
        60s);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->timedOut);
    // The output is the grandchild's pid followed by a newline, and stoi stops reading at the
    // newline.
    EXPECT_EQ(result->exitStatus, 2);
    ::kill(std::stoi(result->standardOutput), SIGKILL);
}

// The shell writes the sleep's pid to a file and then waits for it, so only the 5 s timeout ends
// the run; kill with signal 0 then checks, for up to 20 s, that the grandchild died with the
// group.
TEST(RunSpawned, KillsTheWholeGroupAtItsTimeout) {
    TemporaryDirectory directory;
    const auto pids = directory / "pids";
    const auto result = runSpawned(
        {.program = "/bin/sh", .arguments = {"-c", "sleep 120 & echo $! > " + pids.string() + "; wait"}}, 5s);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timedOut);
    EXPECT_TRUE(result->terminatedBySignal);
    const int grandchild = std::stoi(readFile(pids));
    for (int tries = 0; ::kill(grandchild, 0) == 0 && tries < 2000; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(::kill(grandchild, 0), 0) << "the grandchild outlived the timeout";
}

// The handle is moved out before the spawner's scope ends, so the child is waited on after the
// spawner is gone, and it must have ended by SIGTERM.
TEST(ProcessSpawner, ItsChildrenEndWithIt) {
    if (!ProcessSpawner::childrenEndWithTheSpawner()) {
        GTEST_SKIP() << "no parent-death signal on this platform";
    }
    std::unique_ptr<SpawnedProcess> process;
    {
        ProcessSpawner spawner;
        auto spawned = spawner.spawn({.program = "/bin/sleep", .arguments = {"120"}});
        ASSERT_TRUE(spawned.has_value());
        process = std::move(*spawned);
    }
    EXPECT_EQ(process->waitForExit(), (ProcessExit{SIGTERM, true}));
}

} // namespace
} // namespace lumivane::support
