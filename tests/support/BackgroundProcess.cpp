/*
 * Starts a program with posix_spawnp, with standard input from /dev/null and both output streams
 * appended to one file. running() polls waitpid without blocking and, once the child is reaped,
 * stores its status and sets pid_ to -1. stop() sends SIGTERM, then SIGKILL once 20 seconds pass,
 * and returns that stored status.
 */
#include "BackgroundProcess.h"

#include "TemporaryDirectory.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace lumivane::testing {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& outputFile)
    : outputFile_(outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Descriptor 1 is opened first and then duplicated to 2, so both streams share one open file
    // and one append offset.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // posix_spawnp searches PATH for argv[0], so `arguments` must not be empty.
    const int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments.front());
    }
}

BackgroundProcess::~BackgroundProcess() {
    stop();
}

bool BackgroundProcess::running() {
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The status is the exit code, or 128 plus the signal number, as shells report it; for
        // example, SIGKILL gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    return true;
}

// Once the child is reaped, every further call returns the stored status without signalling.
int BackgroundProcess::stop() {
    if (!running()) {
        return status_;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running()) {
        // Past the deadline, SIGKILL is sent again on every 10 ms pass until waitpid reaps the
        // child.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string BackgroundProcess::output() const {
    return readFile(outputFile_);
}

} // namespace lumivane::testing
