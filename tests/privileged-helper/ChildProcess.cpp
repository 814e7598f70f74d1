/*
 * Starts a program with posix_spawn and follows it until it is reaped. The constructor sets pid_.
 * waitForExit fills status_ once it reaps the child. signal and the destructor check status_ so
 * that a pid already reaped is never signalled again.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumivane::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& logFile,
                           const std::vector<std::string>& extraEnvironment) {
    // argv[0] is the program path. The pointers in argv and envp point into these string vectors,
    // which must live until posix_spawn returns.
    std::vector<std::string> argumentStorage{program.string()};
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentStorage;
    // The parent's environment comes first and the extras are appended, so a name given in both
    // appears twice.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environmentStorage.emplace_back(*entry);
    }
    environmentStorage.insert(environmentStorage.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& entry : environmentStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // The file actions run in order: stdin comes from /dev/null, then stdout is opened for
    // appending to the log, and only after that is stderr duplicated from stdout, so both streams
    // share the log.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // The child starts with an empty signal mask, so a signal blocked in this process stays
    // deliverable to the child, including the destructor's SIGTERM.
    sigset_t empty;
    ::sigemptyset(&empty);
    ::posix_spawnattr_setsigmask(&attributes, &empty);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number rather than setting errno.
    if (error != 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
}

// Nothing is done when the child was already reaped or never started. Otherwise the child gets
// SIGTERM, then SIGKILL if it has not exited within 5 s, and then another 5 s wait.
ChildProcess::~ChildProcess() {
    if (status_ || pid_ <= 0) {
        return;
    }
    signal(SIGTERM);
    if (!waitForExit(std::chrono::seconds(5))) {
        signal(SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
}

void ChildProcess::signal(int number) const {
    if (!status_) {
        ::kill(pid_, number);
    }
}

// Polls waitpid with WNOHANG every 10 ms until the deadline. The status is cached, so later calls
// return it immediately, and a zero timeout still checks once.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int waitStatus = 0;
        const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
        if (done == pid_) {
            // A signal death maps to 128 + signal, the way the shell reports it.
            status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

} // namespace lumivane::testing
