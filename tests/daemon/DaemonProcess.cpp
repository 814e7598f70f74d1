#include "DaemonProcess.h"

#include "TemporaryDirectory.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumivane::testing {

DaemonProcess::DaemonProcess(const std::filesystem::path& logsDirectory,
                             const std::filesystem::path& configDirectory,
                             std::vector<std::string> extraArguments)
    : DaemonProcess(logsDirectory, configDirectory, DaemonStart{.arguments = std::move(extraArguments)}) {}

namespace {

// Writes the decimal digits of `value` after `prefix` into `buffer`; async-signal-safe, for
// the child between fork and exec.
void formatNumber(char* buffer, std::size_t size, const char* prefix, long value) {
    std::size_t length = 0;
    while (prefix[length] != '\0' && length + 1 < size) {
        buffer[length] = prefix[length];
        ++length;
    }
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof(digits));
    while (count > 0 && length + 1 < size) {
        buffer[length++] = digits[--count];
    }
    buffer[length] = '\0';
}

bool startsWithName(const std::string& entry, const std::string& assignment) {
    const auto equals = assignment.find('=');
    return entry.compare(0, equals + 1, assignment, 0, equals + 1) == 0;
}

} // namespace

DaemonProcess::DaemonProcess(const std::filesystem::path& logsDirectory,
                             const std::filesystem::path& configDirectory, const DaemonStart& start) {
    std::vector<std::string> arguments{start.executable.empty() ? std::string(LVS_DAEMON_EXECUTABLE)
                                                                : start.executable,
                                       "--logs-dir", logsDirectory.string()};
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    if (std::find(arguments.begin(), arguments.end(), "--tls-port") == arguments.end()) {
        arguments.insert(arguments.end(), {"--tls-port", "0"});
    }
    // Nor the system's runtime folder.
    if (std::find(arguments.begin(), arguments.end(), "--local-socket") == arguments.end()) {
        arguments.insert(arguments.end(), {"--local-socket", (configDirectory / "local.sock").string()});
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The daemon's configuration folder moves with LVS_CONFIG_DIR; the start adds its own.
    std::vector<std::string> additions{"LVS_CONFIG_DIR=" + configDirectory.string()};
    additions.insert(additions.end(), start.environment.begin(), start.environment.end());
    if (!start.listeningSockets.empty()) {
        std::string names;
        for (const auto& [fd, name] : start.listeningSockets) {
            names += (names.empty() ? "" : ":") + name;
        }
        additions.push_back("LISTEN_FDS=" + std::to_string(start.listeningSockets.size()));
        additions.push_back("LISTEN_FDNAMES=" + names);
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const bool replaced =
            text.starts_with("LISTEN_") || text.starts_with("NOTIFY_SOCKET=") ||
            std::any_of(additions.begin(), additions.end(),
                        [&](const std::string& addition) { return startsWithName(text, addition); });
        if (!replaced) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), additions.begin(), additions.end());
    // LISTEN_PID must name the daemon itself: the child fills it in after fork.
    char listenPid[48] = "LVS_UNUSED=";
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    if (!start.listeningSockets.empty()) {
        envp.push_back(listenPid);
    }
    envp.push_back(nullptr);
    std::vector<int> passed;
    for (const auto& [fd, name] : start.listeningSockets) {
        passed.push_back(fd);
    }

    std::vector<int> moved(passed.size(), -1); // filled in by the child, which must not allocate

    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("cannot start lvs-daemon: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        // Out of the way of descriptors 3, 4, ... first, then into place.
        for (std::size_t index = 0; index < passed.size(); ++index) {
            moved[index] = ::fcntl(passed[index], F_DUPFD_CLOEXEC, 100);
        }
        for (std::size_t index = 0; index < moved.size(); ++index) {
            ::dup2(moved[index], 3 + static_cast<int>(index)); // dup2 clears close-on-exec
        }
        formatNumber(listenPid, sizeof(listenPid), "LISTEN_PID=", static_cast<long>(::getpid()));
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    standardOutput_ = pipe[0];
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
    static const std::regex listeningForTls(R"(lvs-daemon listening for TLS on .*:([0-9]+)\n)");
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
            std::smatch tls;
            if (std::regex_search(output, tls, listeningForTls)) {
                tlsPort_ = static_cast<std::uint16_t>(std::stoi(tls[1].str()));
            }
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
