/*
 * Runs the lvs-remote executable for tests in one of two ways: detached from any controlling
 * terminal through setsid with its output captured, or on a pseudo-terminal of its own while
 * answering its prompts. Both build the child's environment with environmentFor. runRemote leaves
 * starting, capturing and the 60-second timeout to support::runProcess. runRemoteOnTerminal does
 * the fork, poll, read, write and waitpid itself under its own 60-second deadline.
 */
#include "RemoteRun.h"

#include "lumivane/support/Process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, read to copy the test's own variables into the child's.
extern char** environ;

namespace lumivane::testing {

namespace {

// Copies the test's environment without HOME, XDG_CONFIG_HOME and LVS_PASSWORD, so the child never
// inherits the tester's real home, configuration or password.
std::vector<std::string> environmentFor(const RemoteInvocation& invocation) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string assignment = *entry;
        // Each prefix includes its "=", so only exact names are dropped; for example, HOME_DIR=x
        // is kept.
        if (!assignment.starts_with("HOME=") && !assignment.starts_with("XDG_CONFIG_HOME=") &&
            !assignment.starts_with("LVS_PASSWORD=")) {
            environment.push_back(assignment);
        }
    }
    environment.push_back("HOME=" + invocation.home.string());
    // The invocation's entries come last, so a test can put back XDG_CONFIG_HOME or LVS_PASSWORD
    // after they were stripped above.
    environment.insert(environment.end(), invocation.environment.begin(), invocation.environment.end());
    return environment;
}

} // namespace

RemoteRun runRemote(const RemoteInvocation& invocation, const std::vector<std::string>& arguments) {
    // setsid puts lvs-remote in a new session without a controlling terminal, and --wait makes
    // setsid wait for it and return its exit status.
    std::vector<std::string> command{"--wait", LVS_REMOTE_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = support::runProcess({.program = "/usr/bin/setsid",
                                             .arguments = command,
                                             .standardInput = support::StreamMode::discard,
                                             .standardOutput = support::StreamMode::pipe,
                                             .standardError = support::StreamMode::pipe,
                                             .environment = environmentFor(invocation),
                                             .timeout = std::chrono::seconds(60)});
    // When the process could not be run at all, exitStatus is -1 and err carries runProcess's
    // error message.
    if (!result) {
        return RemoteRun{.exitStatus = -1, .out = {}, .err = result.error().message()};
    }
    return RemoteRun{
        .exitStatus = result->exitStatus, .out = result->standardOutput, .err = result->standardError};
}

TerminalRun runRemoteOnTerminal(const RemoteInvocation& invocation, const std::vector<std::string>& arguments,
                                const std::vector<std::pair<std::string, std::string>>& promptsAndAnswers) {
    std::vector<std::string> command{LVS_REMOTE_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // argv and envp are built before the fork, so the child only has to call execve and _exit;
    // their pointers refer into command and environment, which stay alive throughout.
    std::vector<char*> argv;
    for (auto& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentFor(invocation);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int terminal = -1;
    // forkpty gives the child a new session with the pseudo-terminal as its standard streams and
    // controlling terminal; the parent gets the master side in terminal.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    TerminalRun run;
    // If the fork failed, the result keeps exitStatus -1 and an empty screen.
    if (child < 0) {
        return run;
    }
    std::size_t nextPrompt = 0;
    // searchFrom stops an already answered prompt from matching again; for example, after
    // "Password:" is found at offset 10, the search resumes at 19, so a second identical prompt
    // must appear anew.
    std::size_t searchFrom = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{.fd = terminal, .events = POLLIN, .revents = 0};
        // The 100 ms poll timeout lets the prompt check and the deadline run even when the child
        // prints nothing.
        if (::poll(&descriptor, 1, 100) > 0) {
            char buffer[512];
            const auto count = ::read(terminal, buffer, sizeof buffer);
            if (count <= 0) {
                break; // the child closed its terminal: it ended
            }
            run.screen.append(buffer, static_cast<std::size_t>(count));
        }
        // Prompts are answered strictly in order, at most one per pass, and only once that
        // prompt's text has appeared on the screen.
        if (nextPrompt < promptsAndAnswers.size()) {
            const auto found = run.screen.find(promptsAndAnswers[nextPrompt].first, searchFrom);
            if (found != std::string::npos) {
                const std::string line = promptsAndAnswers[nextPrompt].second + "\n";
                [[maybe_unused]] const auto written = ::write(terminal, line.data(), line.size());
                searchFrom = found + promptsAndAnswers[nextPrompt].first.size();
                ++nextPrompt;
            }
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal reports 128 plus the signal number; for example, SIGKILL (9)
    // gives 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace lumivane::testing
