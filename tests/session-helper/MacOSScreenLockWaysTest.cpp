/*
 * Runs the macOS screen-lock chain, built by makeMacOSScreenLockWays, through a table of cases.
 * The chain loads a login framework and calls SACLockScreenImmediate, then runs CGSession with
 * -suspend, then runs osascript with lockKeystrokeScript. Each case picks a framework build or
 * path and how each tool behaves. It then checks the status, the error text and which steps
 * actually ran. The fake framework reads its return value from LVS_FAKE_LOGIN_STATUS and logs
 * calls to the file named in LVS_FAKE_LOGIN_CALLS.
 */
#include "lumivane/session/macos/MacOSScreenLockWays.h"

#include "FakeTool.h"
#include "TemporaryDirectory.h"
#include "lumivane/session/ScreenLocker.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace lumivane::session;
using lumivane::testing::EnvironmentOverride;
using lumivane::testing::FakeTool;
using lumivane::testing::readFile;
using lumivane::testing::TemporaryDirectory;
using lumivane::testing::writeFile;
using Runs = std::vector<std::vector<std::string>>;

// `locks` and `answers7` use the same fake library returning 0 or 7; `missing` is a path with no
// file; `lacksSymbol` loads but has no SACLockScreenImmediate.
enum class Framework { locks, answers7, missing, lacksSymbol };
// `unstartable` is an executable file that exec cannot start.
enum class Tool { missing, exits0, exits1, unstartable };

struct LockCase {
    std::string name;
    Framework framework;
    Tool sessionTool;
    Tool scriptRunner;
    int expectedStatus;
    std::string expectedMessages; // "%S" and "%O" stand for the session tool's and the runner's paths
    // Only FakeTool-backed tools record runs, so an unstartable tool always expects false here
    // even though the chain tried it.
    bool sessionToolRuns;
    bool scriptRunnerRuns;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LockCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

class MacOSScreenLockWaysTest : public ::testing::TestWithParam<LockCase> {
protected:
    // Installs a tool as the case wants it; none at all for `missing`.
    std::filesystem::path place(const std::string& name, Tool tool) {
        const auto path = directory / name;
        switch (tool) {
        case Tool::missing:
            break;
        case Tool::exits0:
        case Tool::exits1:
            // Kept in `tools` so that runsOf can find its invocations by file name.
            tools.push_back(std::make_unique<FakeTool>(directory.path(), name,
                                                       tool == Tool::exits0 ? "exit 0" : "exit 1"));
            break;
        case Tool::unstartable:
            // Executable, but not a format the system can start.
            writeFile(path, "\x7f"
                            "garbage");
            // The execute bit lets the chain try it, so the failure is "Exec format error" rather
            // than a missing file.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
            break;
        }
        return path;
    }

    // Gives an empty list for a tool placed as missing or unstartable, which has no FakeTool.
    Runs runsOf(const std::string& name) const {
        for (const auto& tool : tools) {
            if (tool->path().filename() == name) {
                return tool->invocations();
            }
        }
        return {};
    }

    TemporaryDirectory directory;
    std::vector<std::unique_ptr<FakeTool>> tools;
};

TEST_P(MacOSScreenLockWaysTest, TriesTheThreeWaysInOrder) {
    const LockCase& testCase = GetParam();
    MacOSScreenLockPaths paths;
    switch (testCase.framework) {
    case Framework::locks:
    case Framework::answers7:
        // Both cases load one library; the environment override below makes it answer 0 or 7.
        paths.loginFramework = LVS_FAKE_LOGIN_FRAMEWORK;
        break;
    case Framework::missing:
        // Inside the temporary directory and never created, so dlopen fails.
        paths.loginFramework = directory / "login.framework" / "login";
        break;
    case Framework::lacksSymbol:
        paths.loginFramework = LVS_FAKE_LOGIN_WITHOUT_SYMBOL;
        break;
    }
    // These overrides must outlive the lock call, which is why they are locals of the test body.
    EnvironmentOverride status("LVS_FAKE_LOGIN_STATUS",
                               testCase.framework == Framework::answers7 ? "7" : "0");
    EnvironmentOverride calls("LVS_FAKE_LOGIN_CALLS", (directory / "login.calls").string());
    paths.sessionTool = place("CGSession", testCase.sessionTool);
    paths.scriptRunner = place("osascript", testCase.scriptRunner);

    std::ostringstream errors;
    EXPECT_EQ(ScreenLocker(makeMacOSScreenLockWays(paths, errors)).lock(), testCase.expectedStatus);

    std::string expectedMessages = testCase.expectedMessages;
    // Replaces the first occurrence of each marker with the path it stands for, so "Failed to run
    // %S: Exec format error\n" gets the session tool's real path.
    for (const auto& [mark, path] : {std::pair{"%S", paths.sessionTool}, {"%O", paths.scriptRunner}}) {
        if (const auto at = expectedMessages.find(mark); at != std::string::npos) {
            expectedMessages.replace(at, 2, path.string());
        }
    }
    EXPECT_EQ(errors.str(), expectedMessages);
    const bool frameworkCalled =
        testCase.framework == Framework::locks || testCase.framework == Framework::answers7;
    EXPECT_EQ(readFile(directory / "login.calls"), frameworkCalled ? "SACLockScreenImmediate\n" : "");
    const Runs sessionToolRun{{"-suspend"}};
    const Runs scriptRunnerRun{{"-e", std::string(lockKeystrokeScript)}};
    EXPECT_EQ(runsOf("CGSession"), testCase.sessionToolRuns ? sessionToolRun : Runs{});
    EXPECT_EQ(runsOf("osascript"), testCase.scriptRunnerRuns ? scriptRunnerRun : Runs{});
}

// The last argument names each instance after its case, for readable test listings.
INSTANTIATE_TEST_SUITE_P(
    Ways, MacOSScreenLockWaysTest,
    ::testing::Values(
        LockCase{"FrameworkLocks", Framework::locks, Tool::exits0, Tool::exits0, 0, "", false, false},
        LockCase{"FrameworkMissing", Framework::missing, Tool::exits0, Tool::exits0, 0,
                 "Failed to dlopen login.framework\n", true, false},
        LockCase{"SymbolMissing", Framework::lacksSymbol, Tool::exits0, Tool::exits0, 0,
                 "SACLockScreenImmediate symbol not found\n", true, false},
        LockCase{"FrameworkRefusesSilently", Framework::answers7, Tool::exits0, Tool::exits0, 0, "", true,
                 false},
        LockCase{"SessionToolMissing", Framework::answers7, Tool::missing, Tool::exits0, 0, "", false, true},
        LockCase{"SessionToolFails", Framework::answers7, Tool::exits1, Tool::exits0, 0, "", true, true},
        LockCase{"SessionToolUnstartable", Framework::answers7, Tool::unstartable, Tool::exits0, 0,
                 "Failed to run %S: Exec format error\n", false, true},
        LockCase{"AllFail", Framework::missing, Tool::exits1, Tool::exits1, 1,
                 "Failed to dlopen login.framework\n", true, true},
        LockCase{"ScriptRunnerMissing", Framework::answers7, Tool::missing, Tool::missing, 1, "", false,
                 false},
        LockCase{"ScriptRunnerUnstartable", Framework::answers7, Tool::missing, Tool::unstartable, 1,
                 "Failed to run %O: Exec format error\n", false, false}),
    [](const auto& parameter) { return parameter.param.name; });

} // namespace
