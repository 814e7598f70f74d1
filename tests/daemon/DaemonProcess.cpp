#include "DaemonProcess.h"

#include "TemporaryDirectory.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumivane::testing {

DaemonProcess::DaemonProcess(const std::filesystem::path& logsDirectory,
                             const std::filesystem::path& configDirectory,
                             std::vector<std::string> extraArguments) {
    std::vector<std::string> arguments{LVS_DAEMON_EXECUTABLE, "--logs-dir", logsDirectory.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The daemon's configuration folder moves with LVS_CONFIG_DIR; nothing else changes.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LVS_CONFIG_DIR=", 15) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("LVS_CONFIG_DIR=" + configDirectory.string());
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    standardOutput_ = pipe[0];
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start lvs-daemon: ") + std::strerror(spawned));
    }
}

DaemonProcess::~DaemonProcess() {
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ::close(standardOutput_);
}

std::optional<std::uint16_t> DaemonProcess::waitForListening() {
    static const std::regex listening(R"(lvs-daemon listening on .*:([0-9]+)\n)");
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{.fd = standardOutput_, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        std::array<char, 256> buffer{};
        const auto count = ::read(standardOutput_, buffer.data(), buffer.size());
        if (count <= 0) {
            return std::nullopt; // the daemon ended without listening
        }
        output.append(buffer.data(), static_cast<std::size_t>(count));
        std::smatch match;
        if (std::regex_search(output, match, listening)) {
            return static_cast<std::uint16_t>(std::stoi(match[1].str()));
        }
    }
    return std::nullopt;
}

int DaemonProcess::stop(int signal) {
    if (!exitStatus_) {
        ::kill(pid_, signal);
    }
    return waitForExit();
}

int DaemonProcess::waitForExit() {
    waitUntil([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exitStatus_.has_value();
    });
    return exitStatus_.value_or(-1);
}

std::string daemonLog(const std::filesystem::path& logsDirectory) {
    std::vector<std::filesystem::path> dayFiles;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(logsDirectory, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("worker-") && name.ends_with(".log")) {
            dayFiles.push_back(entry.path());
        }
    }
    std::sort(dayFiles.begin(), dayFiles.end());
    std::string text;
    for (const auto& file : dayFiles) {
        text += readFile(file);
    }
    return text;
}

std::vector<std::string> linesContaining(const std::string& text, const std::string& fragment) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (line.find(fragment) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace lumivane::testing
