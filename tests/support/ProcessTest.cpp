/*
 * Tests runProcess, which runs a program to its end and returns its exit status, whether a signal
 * or a timeout ended it, and what it wrote on the streams that were piped, together with
 * isExecutableFile. Most cases go through runShell, which fills in /bin/sh -c and turns a start
 * failure into a failed expectation, so the checks after it still run.
 */
#include "lumivane/support/Process.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace lumivane::support {
namespace {

// On a start error the test is failed and a default ProcessResult comes back, so the caller's
// expectations compare against empty values instead of reading an empty result.
ProcessResult runShell(const std::string& script, ProcessRequest request = {}) {
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    auto result = runProcess(request);
    EXPECT_TRUE(result.has_value());
    return result.value_or(ProcessResult{});
}

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
    const auto result = runShell("printf out; printf err >&2; exit 7",
                                 {.standardOutput = StreamMode::pipe, .standardError = StreamMode::pipe});
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_FALSE(result.terminatedBySignal);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");
}

TEST(Process, DrainsAChildThatWritesFarMoreThanAPipeHolds) {
    // 8 MB on each stream: a caller that read only after the exit would deadlock here.
    const auto result = runShell("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2",
                                 {.standardOutput = StreamMode::pipe, .standardError = StreamMode::pipe});
    EXPECT_EQ(result.exitStatus, 0);
    // 8388608 bytes is 8 MiB; both sizes coming back exact show that neither stream was cut short
    // while the other was being drained.
    EXPECT_EQ(result.standardOutput.size(), 8388608U);
    EXPECT_EQ(result.standardError.size(), 8388608U);
}

// The words after the script become $0 ("sh") and $1, so $1 keeps its quotes and its unexpanded
// $HOME only if nothing splits or expands the argument list on the way; printf brackets it so that
// a split or empty value shows.
TEST(Process, FeedsStandardInputAndPassesArgumentsVerbatim) {
    const auto result =
        runProcess({.program = "/bin/sh",
                    .arguments = {"-c", "cat; printf '[%s]' \"$1\"", "sh", "it's \"quoted\" $HOME"},
                    .standardInput = StreamMode::pipe,
                    .standardOutput = StreamMode::pipe,
                    .input = "from stdin "});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->standardOutput, "from stdin [it's \"quoted\" $HOME]");
}

TEST(Process, AChildThatLeavesItsInputUnreadDoesNotKillTheCaller) {
    // More than a pipe holds: the rest is written after the reader has gone, which raises
    // SIGPIPE unless the writer keeps it away.
    const auto result = runProcess({.program = "/bin/sh",
                                    .arguments = {"-c", "exit 3"},
                                    .standardInput = StreamMode::pipe,
                                    .input = std::string(1 << 20, 'x')});
    ASSERT_TRUE(result.has_value());
    // Status 3 coming back shows that runProcess returned normally after the failed write, instead
    // of the test process dying of SIGPIPE.
    EXPECT_EQ(result->exitStatus, 3);
}

// A failed start comes back as the error of the result, not as an exit status.
TEST(Process, ReportsTheStartErrorOfAMissingProgram) {
    const auto result = runProcess({.program = "/nonexistent/tool"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

// The shell sends itself SIGTERM (15), and the status is reported as a shell would report it, 128
// plus the signal number, so 143.
TEST(Process, ReportsASignalAsTerminationBySignal) {
    const auto result = runShell("kill -TERM $$");
    EXPECT_TRUE(result.terminatedBySignal);
    EXPECT_EQ(result.exitStatus, 128 + 15);
}

// Checked with standard output both piped and discarded, so the timeout holds whether or not
// output is being read; exec makes sleep the child itself, so the kill reaches the process being
// waited on.
TEST(Process, KillsAChildThatOutlivesItsTimeout) {
    for (auto output : {StreamMode::pipe, StreamMode::discard}) {
        const auto result =
            runShell("exec sleep 30", {.standardOutput = output, .timeout = std::chrono::milliseconds(200)});
        EXPECT_TRUE(result.timedOut);
        EXPECT_TRUE(result.terminatedBySignal);
    }
}

// HOME comes out empty, so the given list replaces the inherited environment instead of being
// added to it.
TEST(Process, ReplacesTheEnvironmentWhenAskedTo) {
    const auto result =
        runShell("printf '%s|%s' \"$ONLY\" \"$HOME\"",
                 {.standardOutput = StreamMode::pipe, .environment = std::vector<std::string>{"ONLY=this"}});
    EXPECT_EQ(result.standardOutput, "this|");
}

// owner_all gives the owner read, write and execute on tool, while plain keeps the mode that
// writeFile created it with, which has no execute bit.
TEST(Process, TellsExecutableFilesApart) {
    testing::TemporaryDirectory directory;
    testing::writeFile(directory / "plain", "x");
    testing::writeFile(directory / "tool", "#!/bin/sh\n");
    std::filesystem::permissions(directory / "tool", std::filesystem::perms::owner_all);
    EXPECT_TRUE(isExecutableFile(directory / "tool"));
    EXPECT_FALSE(isExecutableFile(directory / "plain"));
    EXPECT_FALSE(isExecutableFile(directory.path())); // a folder is not a file
    EXPECT_FALSE(isExecutableFile(directory / "missing"));
}

} // namespace
} // namespace lumivane::support
