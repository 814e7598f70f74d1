/*
 * Runs the built lvs-helper binary against a table of command lines with both D-Bus addresses
 * pointing at sockets that nobody creates. Refused command lines must print only their usage or
 * duration message. Accepted ones show that they reached the desktop by failing to connect. Every
 * case must exit 1 with an empty standard output and must not time out. One extra run with no
 * session bus address checks the message for a missing address.
 */
#include "TemporaryDirectory.h"
#include "lumivane/session/HelperMessages.h"
#include "lumivane/support/Process.h"

#include <gtest/gtest.h>

extern char** environ;

namespace {

using namespace lumivane::session;
using lumivane::testing::TemporaryDirectory;

struct BinaryCase {
    std::vector<std::string> arguments;
    int expectedStatus;
    std::string expectedError;
};

// The built lvs-helper, run with both buses pointing at sockets that do not exist: a
// malformed command line must print its usage alone, and anything that reaches the desktop
// shows it by failing to connect.
TEST(HelperBinary, CommandLineTable) {
    // The directory only supplies socket paths; no bus ever listens there.
    TemporaryDirectory directory;
    std::vector<std::string> environment;
    // Every DBUS_ variable and XDG_SESSION_ID is dropped, so the helper cannot reach the test
    // machine's real buses or session.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("DBUS_") && !text.starts_with("XDG_SESSION_ID=")) {
            environment.push_back(text);
        }
    }
    // Naming sockets that do not exist makes each connection fail with "No such file or
    // directory", the text the expected errors end with.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (directory / "session-bus").string());
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (directory / "system-bus").string());

    const std::string general = std::string(HelperMessages::generalUsage) + "\n";
    const std::string lock = std::string(HelperMessages::lockUsage) + "\n";
    const std::string keepAwake = std::string(HelperMessages::keepAwakeUsage) + "\n";
    const std::string mediaKey = std::string(HelperMessages::mediaKeyUsage) + "\n";
    const std::string duration = "durationSeconds must be a non-negative integer\n";
    const std::string noSessionBus = "Failed to connect to the session bus: No such file or directory\n";
    const std::string noSystemBus = "Failed to connect to the system bus: No such file or directory\n";
    // A keepawake start with a valid duration tries both buses. So it prints the session-bus
    // failure, then the system-bus failure, then the keep-awake failure, in that order.
    const std::vector<BinaryCase> cases{
        {{}, 1, general},
        {{"help"}, 1, general},
        {{"Lock"}, 1, general},
        {{""}, 1, general},
        {{"lock", "now"}, 1, lock},
        {{"keepawake"}, 1, keepAwake},
        {{"keepawake", "stop"}, 1, keepAwake},
        {{"keepawake", "start", "-5"}, 1, duration},
        {{"keepawake", "start", "abc"}, 1, duration},
        {{"keepawake", "start", "1.5"}, 1, duration},
        {{"keepawake", "start", ""}, 1, duration},
        {{"keepawake", "start", "99999999999999999999"}, 1, duration},
        {{"mediakey"}, 1, mediaKey},
        {{"mediakey", "PLAY"}, 1, mediaKey},
        {{"mediakey", "play", "now"}, 1, mediaKey},
        {{"mediakey", "play"}, 1, noSessionBus},
        {{"keepawake", "start", "5"}, 1, noSessionBus + noSystemBus + "Failed to create IOPM assertions\n"},
    };
    // A session bus the environment does not name at all.
    std::vector<std::string> withoutSessionBus;
    for (const auto& entry : environment) {
        // XDG_RUNTIME_DIR is dropped as well, so this run reaches the error for no bus address in
        // the environment rather than a failed connection.
        if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !entry.starts_with("XDG_RUNTIME_DIR=")) {
            withoutSessionBus.push_back(entry);
        }
    }
    // Each run has a 30-second timeout and a discarded standard input, so the helper cannot block
    // the test on a read.
    const auto run = [&](const std::vector<std::string>& arguments,
                         const std::vector<std::string>& variables) {
        return lumivane::support::runProcess({
            .program = LVS_HELPER_BINARY,
            .arguments = arguments,
            .standardInput = lumivane::support::StreamMode::discard,
            .standardOutput = lumivane::support::StreamMode::pipe,
            .standardError = lumivane::support::StreamMode::pipe,
            .environment = variables,
            .timeout = std::chrono::seconds(30),
        });
    };
    // mediakey needs only the session bus, so this run isolates the missing-address message.
    const auto unnamed = run({"mediakey", "pause"}, withoutSessionBus);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->exitStatus, 1);
    EXPECT_EQ(unnamed->standardError,
              "Failed to connect to the session bus: no bus address in the environment\n");

    for (const auto& testCase : cases) {
        std::string line;
        for (const auto& argument : testCase.arguments) {
            line += "[" + argument + "]";
        }
        const auto result = run(testCase.arguments, environment);
        ASSERT_TRUE(result) << line;
        // timedOut is checked first, so a hang is not mistaken for an ordinary exit status.
        EXPECT_FALSE(result->timedOut) << line;
        EXPECT_EQ(result->exitStatus, testCase.expectedStatus) << line;
        EXPECT_EQ(result->standardError, testCase.expectedError) << line;
        EXPECT_EQ(result->standardOutput, "") << line;
    }
}

} // namespace
