#include "SaveLoopProcess.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace lumivane::testing {

SaveLoopProcess::SaveLoopProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                                 std::uint64_t firstRound)
    : firstRound_(firstRound) {
    std::array<int, 2> pipe{};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    report_ = support::UniqueFd(pipe[0]);
    const support::UniqueFd writeEnd(pipe[1]);

    std::string programText = program.string();
    std::string folderText = folder.string();
    std::string roundText = std::to_string(firstRound);
    std::array<char*, 4> argv{programText.data(), folderText.data(), roundText.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + programText);
    }
}

SaveLoopProcess::~SaveLoopProcess() {
    if (pid_ > 0) {
        kill();
    }
}

bool SaveLoopProcess::readReport() {
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t got = ::read(report_.get(), buffer.data(), buffer.size());
        if (got > 0) {
            reported_.append(buffer.data(), static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool SaveLoopProcess::waitForFirstRound(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (reported_.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{report_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0 || !readReport()) {
            return false;
        }
    }
    return true;
}

SaveLoopProcess::Ending SaveLoopProcess::kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;

    // The process is gone, so the pipe ends after what it wrote.
    while (readReport()) {
    }
    const std::string& reported = reported_;

    Ending ending{.killed = WIFSIGNALED(status), .exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0};
    // The last line is the last round complete; each line is one write, whole or absent.
    const std::size_t end = reported.rfind('\n');
    if (end != std::string::npos) {
        const std::size_t previous = end == 0 ? std::string::npos : reported.rfind('\n', end - 1);
        const std::size_t first = previous == std::string::npos ? 0 : previous + 1;
        std::uint64_t round = 0;
        if (std::from_chars(reported.data() + first, reported.data() + end, round).ec == std::errc()) {
            ending.lastRound = round;
            ending.roundsCompleted = round - firstRound_ + 1;
        }
    }
    return ending;
}

} // namespace lumivane::testing
