#pragma once

#include "lumivane/support/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumivane::testing {

// A program running beside the test (a bus daemon, a mock service, the program under test),
// ended when the object goes unless it has already been waited for: SIGTERM, and SIGKILL
// when it is still there after `stopGrace` (at once when that is zero).
class ChildProcess {
public:
    struct Options {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        // Added to (or replacing entries of) the test's own environment. The service manager's
        // hand-over variables of the test's process (LISTEN_*, NOTIFY_SOCKET) are never passed on.
        std::vector<std::pair<std::string, std::string>> environment;
        // Standard output into a pipe that readOutputLine reads.
        bool captureOutput = false;
        // Appended to by standard error, and by standard output when not captured. When empty,
        // both streams are the test's own.
        std::filesystem::path logFile;
        std::chrono::milliseconds stopGrace{5000};
        // Listening sockets handed over as systemd's socket activation does: at descriptors 3, 4, …
        // in this order, with LISTEN_FDS, LISTEN_FDNAMES and LISTEN_PID (the child's own). The test
        // keeps its own descriptors.
        std::vector<std::pair<int, std::string>> listeningSockets;
    };

    explicit ChildProcess(Options options);
    // `program` with standard output and error appended to `logFile`, and the test's environment
    // with the "NAME=value" entries of `extraEnvironment` added or replacing.
    ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                 const std::filesystem::path& logFile, const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What the child has written to `logFile` so far; nothing without one.
    std::string log() const;
    // One line of standard output without its newline; none at end of file or on timeout.
    std::optional<std::string> readOutputLine(std::chrono::milliseconds timeout);
    // Sent only while the child has not been reaped: its number may be another's by then.
    void sendSignal(int signal) const;
    bool running();
    // The exit status (128 + the signal for a killed child), or none while still running
    // after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::filesystem::path logFile_;
    support::UniqueFd output_;
    std::chrono::milliseconds stopGrace_;
    std::string pending_;
    std::optional<int> status_;
};

// "NAME=value" entries as (name, value) pairs, for Options::environment.
std::vector<std::pair<std::string, std::string>> environmentPairs(const std::vector<std::string>& entries);

} // namespace lumivane::testing
