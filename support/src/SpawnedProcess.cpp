#include "lumivane/support/SpawnedProcess.h"

#include "ChildSetup.h"
#include "lumivane/support/Descriptors.h"
#include "lumivane/support/ThreadSignals.h"
#include "lumivane/support/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::support {

namespace {

// The steps of a child's start, in order; a failing one is reported through the report pipe.
enum class ChildStep : int { processGroup, signals, streams, setgroups, setgid, setuid, parentDeath, exec };

constexpr std::array<const char*, 8> childStepNames{"setpgid", "signals", "standard streams",    "setgroups",
                                                    "setgid",  "setuid",  "parent-death signal", "exec"};

struct ChildFailure {
    int step = 0;
    int error = 0;
};

// Everything the child uses, prepared before it starts: between the start and the exec of a
// child of a multi-threaded process only system calls are allowed (no allocation, no locks),
// and on Linux the child shares this process's memory until its exec.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    const UserCredentials* credentials = nullptr;
    int nullDevice = -1;
    int outputEnd = -1; // /dev/null when -1
    int errorEnd = -1;
    int report = -1;
    pid_t parent = 0;
};

// Not instrumented: the child runs on a stack of its own, which the address checker would
// mark as it never unmarks, and until its exec it shares this process's memory, the thread
// checker's records included.
#define LVS_CHILD_CODE __attribute__((no_sanitize("address"), no_sanitize("thread")))

[[noreturn]] LVS_CHILD_CODE void failInChild(int report, ChildStep step, int error) {
    const ChildFailure failure{static_cast<int>(step), error};
    [[maybe_unused]] const auto written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

LVS_CHILD_CODE void closeDescriptorsFrom(int first) {
    // Whatever stopped the one call (an old kernel, a seccomp filter that answers EPERM), not a
    // descriptor may be left open for the program.
    if (childsetup::closeDescriptorRange(first) == 0) {
        return;
    }
    rlimit limit{};
    const rlim_t end =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t descriptor = static_cast<rlim_t>(first); descriptor < end; ++descriptor) {
        ::close(static_cast<int>(descriptor));
    }
}

[[noreturn]] LVS_CHILD_CODE void runChild(const ChildPlan& plan) {
    int report = plan.report;
    if (::setpgid(0, 0) != 0) {
        failInChild(report, ChildStep::processGroup, errno);
    }
    // Default dispositions and an empty mask, whatever the parent ignores or blocks.
    if (const int error = childsetup::resetSignals()) {
        failInChild(report, ChildStep::signals, error);
    }

    // Every descriptor kept is lifted above the standard ones first, so that no dup2 below
    // lands on itself (which would leave close-on-exec set).
    const int lifted[] = {
        ::fcntl(plan.report, F_DUPFD_CLOEXEC, 3),
        ::fcntl(plan.nullDevice, F_DUPFD_CLOEXEC, 3),
        ::fcntl(plan.outputEnd >= 0 ? plan.outputEnd : plan.nullDevice, F_DUPFD_CLOEXEC, 3),
        ::fcntl(plan.errorEnd, F_DUPFD_CLOEXEC, 3),
    };
    for (const int descriptor : lifted) {
        if (descriptor < 0) {
            failInChild(report, ChildStep::streams, errno);
        }
    }
    report = lifted[0];
    if (::dup2(lifted[1], STDIN_FILENO) < 0 || ::dup2(lifted[2], STDOUT_FILENO) < 0 ||
        ::dup2(lifted[3], STDERR_FILENO) < 0) {
        failInChild(report, ChildStep::streams, errno);
    }
    if (report != 3) {
        if (::dup3(report, 3, O_CLOEXEC) < 0) {
            failInChild(report, ChildStep::streams, errno);
        }
        report = 3;
    }
    // Nothing of the parent's reaches the program: the report pipe closes on exec.
    closeDescriptorsFrom(4);

    if (const UserCredentials* credentials = plan.credentials) {
        if (const int error = childsetup::setGroups(credentials->groups.size(), credentials->groups.data())) {
            failInChild(report, ChildStep::setgroups, error);
        }
        if (const int error = childsetup::setGroup(credentials->gid)) {
            failInChild(report, ChildStep::setgid, error);
        }
        if (const int error = childsetup::setUser(credentials->uid)) {
            failInChild(report, ChildStep::setuid, error);
        }
        // The switch must be for good: no way back to root.
        if (credentials->uid != 0 && (childsetup::setUser(0) == 0 || ::getuid() != credentials->uid ||
                                      ::geteuid() != credentials->uid)) {
            failInChild(report, ChildStep::setuid, EPERM);
        }
    }
    // With the child's own identity, so that a home it may not enter is not entered.
    if (::chdir(plan.workingDirectory) != 0) {
        [[maybe_unused]] const int inRoot = ::chdir("/");
    }
    if (const int error = childsetup::endWithParent(plan.parent); error != 0) {
        failInChild(report, ChildStep::parentDeath, error);
    }
    ::execve(plan.program, plan.argv, plan.envp);
    failInChild(report, ChildStep::exec, errno);
}

LVS_CHILD_CODE int childMain(void* plan) {
    runChild(*static_cast<const ChildPlan*>(plan));
}

std::error_code lastError() {
    return {errno, std::system_category()};
}

// The child started (the caller owns the read ends), or why it did not.
struct Started {
    pid_t pid = -1;
    int output = -1;
    int error = -1;
};

std::expected<Started, SpawnError> startAndExec(const SpawnRequest& request) {
    std::vector<std::string> argumentStorage{request.program.string()};
    argumentStorage.insert(argumentStorage.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentStorage = request.environment;
    std::vector<char*> envp;
    for (auto& entry : environmentStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string workingDirectory = request.workingDirectory.string();

    UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice.valid()) {
        return std::unexpected(SpawnError{"open /dev/null", lastError()});
    }
    auto report = makePipe();
    auto error = makePipe();
    std::expected<Pipe, std::error_code> output = Pipe{};
    if (request.captureOutput) {
        output = makePipe();
    }
    for (const auto* made : {&report, &error, &output}) {
        if (!*made) {
            return std::unexpected(SpawnError{"pipe", made->error()});
        }
    }

    const ChildPlan plan{
        .program = argumentStorage.front().c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .workingDirectory = workingDirectory.c_str(),
        .credentials = request.credentials ? &*request.credentials : nullptr,
        .nullDevice = nullDevice.get(),
        .outputEnd = output->write.get(),
        .errorEnd = error->write.get(),
        .report = report->write.get(),
        .parent = ::getpid(),
    };
    // Every signal blocked while the child starts: it shares this process's memory until it
    // has set its own handlers to their defaults, and no handler of ours may run in it.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = childsetup::startChild(&childMain, const_cast<ChildPlan*>(&plan));
    const std::error_code startError = lastError();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return std::unexpected(SpawnError{"start", startError});
    }
    // Also here, so that the group exists before anyone signals it, whichever runs first.
    ::setpgid(pid, pid);
    report->write.reset();
    output->write.reset();
    error->write.reset();

    ChildFailure failure;
    ssize_t got = 0;
    do {
        got = ::read(report->read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return Started{pid, output->read.release(), error->read.release()};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof failure) || failure.step < 0 ||
        failure.step >= static_cast<int>(childStepNames.size())) {
        return std::unexpected(SpawnError{"start", std::make_error_code(std::errc::io_error)});
    }
    return std::unexpected(SpawnError{childStepNames[static_cast<std::size_t>(failure.step)],
                                      std::error_code(failure.error, std::system_category())});
}

} // namespace

std::expected<ProcessResult, SpawnError> runSpawned(const SpawnRequest& request,
                                                    std::chrono::milliseconds timeout) {
    auto started = startAndExec(request);
    if (!started) {
        return std::unexpected(started.error());
    }
    const pid_t pid = started->pid;
    UniqueFd output(started->output);
    UniqueFd error(started->error);
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds tick{100};
    const auto deadline = Clock::now() + timeout;

    ProcessResult result;
    const auto drain = [](UniqueFd& descriptor, std::string& sink) {
        std::array<char, 4096> buffer{};
        while (descriptor.valid()) {
            const ssize_t got = ::read(descriptor.get(), buffer.data(), buffer.size());
            if (got > 0) {
                sink.append(buffer.data(), static_cast<std::size_t>(got));
                if (sink.size() > SpawnedProcess::streamLimit) {
                    sink.erase(0, sink.size() - SpawnedProcess::streamLimit);
                }
            } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            } else {
                descriptor.reset();
            }
        }
    };
    for (const UniqueFd* descriptor : {&output, &error}) {
        if (descriptor->valid()) {
            ::fcntl(descriptor->get(), F_SETFL, O_NONBLOCK);
        }
    }
    const auto ended = [pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    };
    // Where there is one, a descriptor that tells the end at once; else a look every tick
    // (and, once the streams have closed, sooner: the end is then near).
    const UniqueFd exitDescriptor(childsetup::openExitDescriptor(pid));
    std::chrono::milliseconds pause{1};
    while (!ended()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            ::kill(-pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        auto wait = std::min(left, exitDescriptor.valid() ? left : tick);
        if (!output.valid() && !error.valid() && !exitDescriptor.valid()) {
            wait = std::min(wait, pause);
            pause = std::min(pause * 2, tick);
        }
        std::array<pollfd, 3> fds{
            {{output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}, {exitDescriptor.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) > 0) {
            drain(output, result.standardOutput);
            drain(error, result.standardError);
        }
    }
    drain(output, result.standardOutput);
    drain(error, result.standardError);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.terminatedBySignal = !WIFEXITED(status);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

SpawnedProcess::SpawnedProcess(pid_t pid, int outputPipe, int errorPipe)
    : pid_(pid), outputPipe_(outputPipe), errorPipe_(errorPipe) {
    if (auto wake = makePipe(Blocking::nonBlocking)) {
        wakeRead_ = wake->read.release();
        wakeWrite_ = wake->write.release();
    }
    for (const int descriptor : {outputPipe_, errorPipe_}) {
        if (descriptor >= 0) {
            ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
        }
    }
    reader_ = std::thread([this] {
        blockSignalsInThisThread();
        readStreams();
    });
    watcher_ = std::thread([this] {
        blockSignalsInThisThread();
        watchForExit();
    });
}

SpawnedProcess::~SpawnedProcess() {
    signal(SIGKILL);
    watcher_.join();
    for (const int descriptor : {outputPipe_, errorPipe_, wakeRead_, wakeWrite_}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

void SpawnedProcess::signal(int signal) {
    std::lock_guard guard(lock);
    if (!exit_ && ::kill(-pid_, signal) != 0) {
        // The child may have left its group; it is still ours until reaped.
        ::kill(pid_, signal);
    }
}

std::optional<ProcessExit> SpawnedProcess::exit() const {
    std::lock_guard guard(lock);
    return exit_;
}

std::optional<ProcessExit> SpawnedProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    changed_.wait_for(guard, timeout, [this] { return exit_.has_value(); });
    return exit_;
}

ProcessExit SpawnedProcess::waitForExit() {
    std::unique_lock guard(lock);
    changed_.wait(guard, [this] { return exit_.has_value(); });
    return *exit_;
}

std::optional<std::string> SpawnedProcess::waitForOutputLine(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    std::size_t end = std::string::npos;
    changed_.wait_for(guard, timeout, [&] {
        end = output_.find('\n');
        return end != std::string::npos || streamsDone_;
    });
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = output_.substr(0, end);
    output_.erase(0, end + 1);
    return line;
}

std::string SpawnedProcess::standardError() const {
    std::lock_guard guard(lock);
    return error_;
}

void SpawnedProcess::setExitHandler(std::function<void(const ProcessExit&)> handler) {
    std::unique_lock guard(lock);
    if (!exit_) {
        exitHandler_ = std::move(handler);
        return;
    }
    const ProcessExit ended = *exit_;
    guard.unlock();
    handler(ended);
}

void SpawnedProcess::readStreams() {
    std::array<char, 4096> buffer{};
    const auto append = [](std::string& sink, const char* data, std::size_t size) {
        sink.append(data, size);
        if (sink.size() > streamLimit) {
            sink.erase(0, sink.size() - streamLimit);
        }
    };
    // Reads what is there now, and closes the stream at its end.
    const auto drain = [&](int& descriptor, std::string& sink) {
        while (descriptor >= 0) {
            const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
            if (got > 0) {
                std::lock_guard guard(lock);
                append(sink, buffer.data(), static_cast<std::size_t>(got));
                changed_.notify_all();
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            ::close(descriptor);
            descriptor = -1;
        }
    };

    bool childEnded = false;
    while (!childEnded && (outputPipe_ >= 0 || errorPipe_ >= 0)) {
        std::array<pollfd, 3> fds{
            {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Once the child has ended, what is already written is read and nothing more is
        // waited for: a grandchild may hold the pipes open for long.
        childEnded = fds[2].revents != 0;
        if (fds[0].revents != 0 || childEnded) {
            drain(outputPipe_, output_);
        }
        if (fds[1].revents != 0 || childEnded) {
            drain(errorPipe_, error_);
        }
    }
    std::lock_guard guard(lock);
    streamsDone_ = true;
    changed_.notify_all();
}

void SpawnedProcess::watchForExit() {
    siginfo_t info{};
    // Waits without reaping: until the reap below, the number stays ours and signal() can
    // never reach another process.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    reader_.join();

    std::unique_lock guard(lock);
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_) {
        exit_ = ProcessExit{-1, false}; // reaped by someone else: the status is unknown
    } else if (WIFEXITED(status)) {
        exit_ = ProcessExit{WEXITSTATUS(status), false};
    } else {
        exit_ = ProcessExit{WTERMSIG(status), true};
    }
    const ProcessExit ended = *exit_;
    auto handler = std::move(exitHandler_);
    guard.unlock();
    changed_.notify_all();
    if (handler) {
        handler(ended);
    }
}

ProcessSpawner::ProcessSpawner()
    : thread_([this] {
          blockSignalsInThisThread();
          serve();
      }) {}

bool ProcessSpawner::childrenEndWithTheSpawner() {
    return childsetup::hasParentDeathSignal();
}

ProcessSpawner::~ProcessSpawner() {
    {
        std::lock_guard guard(lock);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::expected<std::unique_ptr<SpawnedProcess>, SpawnError>
SpawnedProcess::start(const SpawnRequest& request) {
    auto started = startAndExec(request);
    if (!started) {
        return std::unexpected(started.error());
    }
    return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(started->pid, started->output, started->error));
}

std::expected<std::unique_ptr<SpawnedProcess>, SpawnError>
ProcessSpawner::spawn(const SpawnRequest& request) {
    using Result = std::expected<std::unique_ptr<SpawnedProcess>, SpawnError>;
    std::optional<Result> result;
    std::unique_lock guard(lock);
    if (stopping_) {
        return std::unexpected(SpawnError{"spawn", std::make_error_code(std::errc::operation_canceled)});
    }
    tasks_.emplace_back([&] {
        Result started = SpawnedProcess::start(request);
        std::lock_guard done(lock);
        result.emplace(std::move(started));
        changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(guard, [&] { return result.has_value(); });
    return std::move(*result);
}

void ProcessSpawner::serve() {
    std::unique_lock guard(lock);
    while (true) {
        changed_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        guard.unlock();
        task();
        guard.lock();
    }
}

} // namespace lumivane::support
