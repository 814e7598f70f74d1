#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumivane::testing {

// A program running beside the test (a bus daemon, a mock service, the tool itself), killed
// and reaped when the object goes away unless it has already been waited for.
class ChildProcess {
public:
    struct Options {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        // Added to (or replacing entries of) the test's own environment.
        std::vector<std::pair<std::string, std::string>> environment;
        // Standard output into a pipe that readOutputLine reads; /dev/null otherwise.
        bool captureOutput = false;
        // Standard error into this file; /dev/null when empty.
        std::filesystem::path errorFile;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // One line of standard output without its newline; none at end of file or on timeout.
    std::optional<std::string> readOutputLine(std::chrono::milliseconds timeout);
    void sendSignal(int signal) const;
    bool running();
    // The exit status (128 + the signal for a killed child), or none while still running
    // after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

} // namespace lumivane::testing
