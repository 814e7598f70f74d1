#pragma once

#include "lumivane/support/Process.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <vector>

namespace lumivane::support {

// The identity a child takes on before its program starts.
struct UserCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // the supplementary groups
    bool operator==(const UserCredentials&) const = default;
};

struct SpawnRequest {
    std::filesystem::path program; // absolute; never looked up on the search path
    std::vector<std::string> arguments;
    // The child's whole environment, "NAME=value" entries; nothing of the caller's is added.
    std::vector<std::string> environment;
    // Entered with the child's own identity; when that fails the child starts in "/".
    std::filesystem::path workingDirectory = "/";
    // Switched to in the child, in this order: supplementary groups, group, user, each
    // checked. Needs root. Without it the child keeps the caller's identity.
    std::optional<UserCredentials> credentials;
    // Standard output into a pipe that waitForOutputLine reads; /dev/null otherwise.
    // Standard input is always /dev/null and standard error is always collected.
    bool captureOutput = false;
};

// Why a child could not be started: the step that failed in the child or the caller
// ("start", "setgroups", "setgid", "setuid", "exec"...) and its error.
struct SpawnError {
    std::string step;
    std::error_code code;
    std::string message() const { return step + ": " + code.message(); }
};

struct ProcessExit {
    int status = 0; // the exit status, or the signal's number when bySignal
    bool bySignal = false;
    bool operator==(const ProcessExit&) const = default;
};

// A child process in a process group of its own, watched from the moment it starts: its
// end is noticed at once, and what it writes is read as it comes. Safe to use from several
// threads.
class SpawnedProcess {
public:
    // The most of standard error and of unread standard output that is kept.
    static constexpr std::size_t streamLimit = 16 * 1024;

    // Starts the child from the calling thread and returns once the program runs (its exec
    // succeeded) or has failed to start. On Linux the child gets SIGTERM when this thread
    // ends: use it from a thread that waits for the child, and ProcessSpawner otherwise.
    static std::expected<std::unique_ptr<SpawnedProcess>, SpawnError> start(const SpawnRequest& request);

    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    // Kills the whole process group (SIGKILL) if the child still runs, and waits for its end.
    ~SpawnedProcess();

    pid_t pid() const { return pid_; }
    // Sends the signal to the child's process group, unless the child has already ended: a
    // reaped child's number may belong to another process by then.
    void signal(int signal);

    // None while the child runs.
    std::optional<ProcessExit> exit() const;
    std::optional<ProcessExit> waitForExit(std::chrono::milliseconds timeout);
    ProcessExit waitForExit();
    // The next line of standard output without its newline; none once the child has ended
    // without one, or when the timeout passes first.
    std::optional<std::string> waitForOutputLine(std::chrono::milliseconds timeout);
    // Standard error so far (all of it once the child has ended), its last streamLimit bytes.
    std::string standardError() const;

    // Runs once, on the watching thread, when the child has ended (at once if it already
    // has). It must not destroy this object.
    void setExitHandler(std::function<void(const ProcessExit&)> handler);

private:
    friend class ProcessSpawner;
    SpawnedProcess(pid_t pid, int outputPipe, int errorPipe);
    void readStreams();
    void watchForExit();

    const pid_t pid_;
    int outputPipe_;
    int errorPipe_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    mutable std::mutex lock;
    std::condition_variable changed_;
    std::optional<ProcessExit> exit_;
    bool streamsDone_ = false;
    std::string output_;
    std::string error_;
    std::function<void(const ProcessExit&)> exitHandler_;

    std::thread reader_;
    std::thread watcher_;
};

// Runs the child from the calling thread and waits for it, reading its standard output (when
// captured) and standard error as they come, all on this thread: the way for a short run that
// the caller waits for anyway. Its end is seen when its streams close, and otherwise (a
// grandchild keeps them open) within a tenth of a second. A child still running after
// `timeout` is killed with its whole process group (timedOut). Fails only when the child
// could not be started.
std::expected<ProcessResult, SpawnError> runSpawned(const SpawnRequest& request,
                                                    std::chrono::milliseconds timeout);

// Starts children from one thread of its own that lives as long as the spawner. On Linux each
// child gets SIGTERM when that thread ends: with the daemon's death (SIGKILL included) or
// when the spawner is destroyed, so nothing it started outlives it. Processes started here
// inherit no descriptor of the caller beyond their three standard streams.
class ProcessSpawner {
public:
    // Whether this platform ends the children when the spawner's thread ends (Linux).
    static bool childrenEndWithTheSpawner();

    ProcessSpawner();
    ProcessSpawner(const ProcessSpawner&) = delete;
    ProcessSpawner& operator=(const ProcessSpawner&) = delete;
    ~ProcessSpawner();

    // SpawnedProcess::start on the spawner's thread.
    std::expected<std::unique_ptr<SpawnedProcess>, SpawnError> spawn(const SpawnRequest& request);

private:
    void serve();

    std::mutex lock;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace lumivane::support
