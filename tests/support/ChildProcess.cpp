/*
 * Runs a program for a test with fork and execve. Standard input comes from /dev/null, output goes
 * to a pipe, a log file or the test's own stdout, and errors go to the log file or the test's
 * stderr. Listening sockets can be passed at descriptors 3 and up, announced through LISTEN_FDS,
 * LISTEN_FDNAMES and LISTEN_PID. Everything the child needs is built before the fork into a
 * ChildPlan, and a close-on-exec report pipe carries errno back when exec fails, so the
 * constructor can throw. waitForExit reaps the child once and caches status_, which sendSignal and
 * the destructor check so that a reaped pid is never signalled.
 */
#include "ChildProcess.h"

#include "TemporaryDirectory.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumivane::testing {

namespace {

// Set by the service manager for the test's own process; a child gets its own or none.
bool isHandOverVariable(std::string_view name) {
    // These are dropped from the inherited environment, so the child never sees the test's own
    // values.
    return name == "LISTEN_FDS" || name == "LISTEN_PID" || name == "LISTEN_FDNAMES" ||
           name == "NOTIFY_SOCKET";
}

// Added names override inherited entries of the same name and are appended in order. For example,
// sockets named "a" and "b" add LISTEN_FDS=2 and LISTEN_FDNAMES=a:b.
std::vector<std::string> childEnvironment(const ChildProcess::Options& options) {
    std::vector<std::pair<std::string, std::string>> additions = options.environment;
    if (!options.listeningSockets.empty()) {
        std::string names;
        for (const auto& [descriptor, name] : options.listeningSockets) {
            names += (names.empty() ? "" : ":") + name;
        }
        additions.emplace_back("LISTEN_FDS", std::to_string(options.listeningSockets.size()));
        additions.emplace_back("LISTEN_FDNAMES", names);
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // An entry without '=' makes find return npos, so the whole text counts as the name.
        const auto name = text.substr(0, text.find('='));
        bool replaced = isHandOverVariable(name);
        for (const auto& [addedName, value] : additions) {
            replaced = replaced || addedName == name;
        }
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : additions) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

// Everything the child uses, prepared before the fork: between the fork and the exec of a
// child of a multi-threaded test only system calls are safe (no allocation, no locks).
struct ChildPlan {
    // argv and envp point into vectors owned by the constructor; the child works on its own copy
    // of them after the fork.
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1;
    int output = -1;
    int error = -1;
    int report = -1; // close-on-exec; carries errno when the child cannot start its program
    // The descriptor at index i is placed at 3 + i in the child.
    const int* passed = nullptr;
    int* lifted = nullptr; // room for one descriptor per passed one
    std::size_t passedCount = 0;
    char* listenPid = nullptr; // "LISTEN_PID=" and room for the number, when sockets are passed
    std::size_t listenPidSize = 0;
};

// Writes the decimal digits of `value` after `prefix` into `buffer`, allocating nothing.
void formatNumber(char* buffer, std::size_t size, const char* prefix, long value) {
    // For example, the prefix "LISTEN_PID=" with 4321 gives "LISTEN_PID=4321". The output is cut
    // to size - 1 characters and is always NUL-terminated.
    std::size_t length = 0;
    while (prefix[length] != '\0' && length + 1 < size) {
        buffer[length] = prefix[length];
        ++length;
    }
    std::array<char, 24> digits{};
    std::size_t count = 0;
    // The loop is do-while so that zero still yields the digit "0"; digits are collected in
    // reverse and copied back from the end.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < digits.size());
    while (count > 0 && length + 1 < size) {
        buffer[length++] = digits[--count];
    }
    buffer[length] = '\0';
}

// The parent reads exactly sizeof(int) bytes as the child's errno; 127 is the exit code when the
// program could not run.
[[noreturn]] void failInChild(int report, int error) {
    [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // Default handling of the stop signals and an empty mask, whatever the test runner set.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t empty;
    ::sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    // Every descriptor kept is first lifted above those it goes to, so that no dup2 below lands
    // on itself (which would leave close-on-exec set) or on one still to be moved.
    const int floor = 3 + static_cast<int>(plan.passedCount);
    // The report descriptor is lifted first so that later failures can still be reported; if this
    // step fails, the parent only sees end-of-file and does not throw.
    const int report = ::fcntl(plan.report, F_DUPFD_CLOEXEC, floor);
    if (report < 0) {
        ::_exit(127);
    }
    const int input = ::fcntl(plan.input, F_DUPFD_CLOEXEC, floor);
    const int output = ::fcntl(plan.output, F_DUPFD_CLOEXEC, floor);
    const int error = ::fcntl(plan.error, F_DUPFD_CLOEXEC, floor);
    if (input < 0 || output < 0 || error < 0) {
        failInChild(report, errno);
    }
    for (std::size_t index = 0; index < plan.passedCount; ++index) {
        plan.lifted[index] = ::fcntl(plan.passed[index], F_DUPFD_CLOEXEC, floor);
        if (plan.lifted[index] < 0) {
            failInChild(report, errno);
        }
    }
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(error, STDERR_FILENO) < 0) {
        failInChild(report, errno);
    }
    for (std::size_t index = 0; index < plan.passedCount; ++index) {
        if (::dup2(plan.lifted[index], 3 + static_cast<int>(index)) < 0) { // dup2 clears close-on-exec
            failInChild(report, errno);
        }
    }
    if (plan.listenPid != nullptr) {
        // This rewrites the child's copy of the placeholder buffer in place, so its envp entry now
        // reads LISTEN_PID=<own pid>.
        formatNumber(plan.listenPid, plan.listenPidSize, "LISTEN_PID=", static_cast<long>(::getpid()));
    }
    ::execve(plan.argv[0], plan.argv, plan.envp);
    failInChild(report, errno);
}

support::UniqueFd openOrThrow(const std::string& path, int flags) {
    // The descriptor is close-on-exec so that no other child inherits it; the child uses lifted
    // duplicates instead.
    support::UniqueFd descriptor(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (!descriptor.valid()) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    return descriptor;
}

std::pair<support::UniqueFd, support::UniqueFd> pipeOrThrow() {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    }
    return {support::UniqueFd(ends[0]), support::UniqueFd(ends[1])};
}

} // namespace

// Vectors of strings are built first, then pointer arrays into them; the strings must not change
// after that, or the pointers dangle.
ChildProcess::ChildProcess(Options options) : logFile_(options.logFile), stopGrace_(options.stopGrace) {
    std::vector<std::string> arguments{options.program.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment = childEnvironment(options);
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    // LISTEN_PID names the child itself: the child writes its number in after the fork.
    char listenPid[48] = "LVS_UNUSED=";
    if (!options.listeningSockets.empty()) {
        envp.push_back(listenPid);
    }
    envp.push_back(nullptr);
    std::vector<int> passed;
    for (const auto& [descriptor, name] : options.listeningSockets) {
        passed.push_back(descriptor);
    }
    std::vector<int> lifted(passed.size(), -1);

    const support::UniqueFd input = openOrThrow("/dev/null", O_RDONLY);
    const support::UniqueFd logFile =
        options.logFile.empty() ? support::UniqueFd()
                                : openOrThrow(options.logFile.string(), O_WRONLY | O_CREAT | O_APPEND);
    const int error = logFile.valid() ? logFile.get() : STDERR_FILENO;
    support::UniqueFd outputWriteEnd;
    if (options.captureOutput) {
        auto [readEnd, writeEnd] = pipeOrThrow();
        output_ = std::move(readEnd);
        outputWriteEnd = std::move(writeEnd);
    }
    auto [reportReadEnd, reportWriteEnd] = pipeOrThrow();
    // Output goes to the capture pipe if one was requested, else to the log file, else to the
    // test's stdout.
    const ChildPlan plan{
        .argv = argv.data(),
        .envp = envp.data(),
        .input = input.get(),
        .output = options.captureOutput ? outputWriteEnd.get()
                  : logFile.valid()     ? logFile.get()
                                        : STDOUT_FILENO,
        .error = error,
        .report = reportWriteEnd.get(),
        .passed = passed.data(),
        .lifted = lifted.data(),
        .passedCount = passed.size(),
        .listenPid = options.listeningSockets.empty() ? nullptr : listenPid,
        .listenPidSize = sizeof listenPid,
    };

    // fork rather than posix_spawn: only the child knows the number LISTEN_PID must hold.
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot start " + options.program.string() + ": " + std::strerror(errno));
    }
    if (pid_ == 0) {
        runChild(plan);
    }
    // The parent must close its write ends, or the read below would never see end-of-file after a
    // successful exec and would block forever.
    outputWriteEnd.reset();
    reportWriteEnd.reset();
    // The report pipe ends at the exec, or carries why there was none.
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(reportReadEnd.get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    // A full int means exec failed, so the child is reaped before throwing. Zero bytes means the
    // exec succeeded; EINTR is retried.
    if (got == sizeof childError) {
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
        throw std::runtime_error("cannot start " + options.program.string() + ": " +
                                 std::strerror(childError));
    }
}

// For example, "A=b=c" gives ("A", "b=c"), and "A" gives ("A", "").
std::vector<std::pair<std::string, std::string>> environmentPairs(const std::vector<std::string>& entries) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : entries) {
        const auto equals = entry.find('=');
        pairs.emplace_back(entry.substr(0, equals),
                           equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    return pairs;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                           const std::filesystem::path& logFile,
                           const std::vector<std::string>& extraEnvironment)
    : ChildProcess(Options{.program = program,
                           .arguments = std::move(arguments),
                           .environment = environmentPairs(extraEnvironment),
                           .logFile = logFile}) {}

// A reaped child needs nothing. A zero stopGrace skips SIGTERM and checks once before SIGKILL, and
// the final waitpid blocks until the child is gone.
ChildProcess::~ChildProcess() {
    if (!status_) {
        if (stopGrace_.count() > 0) {
            sendSignal(SIGTERM);
        }
        if (!waitForExit(stopGrace_)) {
            sendSignal(SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }
}

std::string ChildProcess::log() const {
    return logFile_.empty() ? std::string() : readFile(logFile_);
}

// Returns one line without its newline, keeping the rest in pending_. For example, "3\n4\n5" gives
// "3", then "4", while "5" waits for its newline. A trailing part without a newline is never
// returned once the pipe ends.
std::optional<std::string> ChildProcess::readOutputLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !output_.valid()) {
            return std::nullopt;
        }
        pollfd ready{output_.get(), POLLIN, 0};
        // A timeout or an error from poll loops back, and the remaining time is recomputed from
        // the deadline.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(output_.get(), buffer.data(), buffer.size());
        // A read of zero means every write end is closed, so no further line can come.
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Only a child that has not been reaped is signalled, so a reused pid is never hit.
void ChildProcess::sendSignal(int signal) const {
    if (!status_) {
        ::kill(pid_, signal);
    }
}

// A zero timeout makes this a single non-blocking check.
bool ChildProcess::running() {
    return !waitForExit(std::chrono::milliseconds(0));
}

// Polls every 5 ms. It returns the cached status once the child is reaped, or nothing if the child
// is still running at the deadline; the status is encoded like BackgroundProcess's.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

} // namespace lumivane::testing
