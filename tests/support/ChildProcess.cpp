#include "ChildProcess.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumivane::testing {

ChildProcess::ChildProcess(Options options) : stopGrace_(options.stopGrace) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [overrideName, value] : options.environment) {
            replaced = replaced || overrideName == name;
        }
        if (!replaced) {
            environment.push_back(text);
        }
    }
    for (const auto& [name, value] : options.environment) {
        environment.push_back(name + "=" + value);
    }

    std::vector<std::string> arguments{options.program.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    std::array<int, 2> pipe{-1, -1};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string logFile = options.logFile.empty() ? "/dev/null" : options.logFile.string();
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (options.captureOutput) {
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    } else {
        ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    // The child starts with default handling of the stop signals, whatever the test runner set.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    ::sigemptyset(&empty);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGTERM);
    ::sigaddset(&defaults, SIGINT);
    ::posix_spawnattr_setsigmask(&attributes, &empty);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (options.captureOutput) {
        ::close(pipe[1]);
        output_ = pipe[0];
    }
    if (error != 0) {
        throw std::runtime_error("cannot start " + options.program.string() + ": " + std::strerror(error));
    }
}

namespace {

std::vector<std::pair<std::string, std::string>> environmentPairs(const std::vector<std::string>& entries) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : entries) {
        const auto equals = entry.find('=');
        pairs.emplace_back(entry.substr(0, equals),
                           equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    return pairs;
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                           const std::filesystem::path& logFile,
                           const std::vector<std::string>& extraEnvironment)
    : ChildProcess(Options{.program = program,
                           .arguments = std::move(arguments),
                           .environment = environmentPairs(extraEnvironment),
                           .logFile = logFile}) {}

ChildProcess::~ChildProcess() {
    if (!status_) {
        sendSignal(SIGTERM);
        if (!waitForExit(stopGrace_)) {
            sendSignal(SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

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
        if (left.count() <= 0 || output_ < 0) {
            return std::nullopt;
        }
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(output_, buffer.data(), buffer.size());
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

void ChildProcess::sendSignal(int signal) const {
    if (!status_) {
        ::kill(pid_, signal);
    }
}

bool ChildProcess::running() {
    return !waitForExit(std::chrono::milliseconds(0));
}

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
