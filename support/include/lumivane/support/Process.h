#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lumivane::support {

// What a child's standard stream is connected to.
enum class StreamMode {
    inherit, // the caller's own stream
    pipe,    // captured (output) or fed from ProcessRequest::input (standard input)
    discard, // /dev/null
};

struct ProcessRequest {
    std::filesystem::path program; // absolute; never looked up on the search path
    std::vector<std::string> arguments;
    StreamMode standardInput = StreamMode::inherit;
    StreamMode standardOutput = StreamMode::inherit;
    StreamMode standardError = StreamMode::inherit;
    std::string input; // written to the child when standardInput is pipe
    // Replaces the environment when set; the caller's environment otherwise.
    std::optional<std::vector<std::string>> environment;
    // The child is killed (SIGKILL) once this much time has passed.
    std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
    // The exit status, or 128 + the signal number when a signal ended the child.
    int exitStatus = 0;
    bool terminatedBySignal = false;
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
};

// Starts the program and waits for it, draining both pipes while waiting so that a
// child writing more than a pipe holds can never block on its write. Fails only when the
// child could not be started (the error of the start, for example ENOENT or EACCES).
std::expected<ProcessResult, std::error_code> runProcess(const ProcessRequest& request);

// True when the path names a regular file the caller may execute.
bool isExecutableFile(const std::filesystem::path& path);

} // namespace lumivane::support
