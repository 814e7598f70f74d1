#include "DaemonProcess.h"

#include "TemporaryDirectory.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace lumivane::testing {

namespace {

ChildProcess::Options daemonOptions(const std::filesystem::path& logsDirectory,
                                    const std::filesystem::path& configDirectory, const DaemonStart& start) {
    std::vector<std::string> arguments{"--logs-dir", logsDirectory.string()};
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    if (std::find(arguments.begin(), arguments.end(), "--tls-port") == arguments.end()) {
        arguments.insert(arguments.end(), {"--tls-port", "0"});
    }
    // Nor the system's runtime folder.
    if (std::find(arguments.begin(), arguments.end(), "--local-socket") == arguments.end()) {
        arguments.insert(arguments.end(), {"--local-socket", (configDirectory / "local.sock").string()});
    }
    // The daemon's configuration folder moves with LVS_CONFIG_DIR; the start adds its own.
    std::vector<std::string> environment{"LVS_CONFIG_DIR=" + configDirectory.string()};
    environment.insert(environment.end(), start.environment.begin(), start.environment.end());
    return {.program = start.executable.empty() ? std::string(LVS_DAEMON_EXECUTABLE) : start.executable,
            .arguments = std::move(arguments),
            .environment = environmentPairs(environment),
            .captureOutput = true,
            .stopGrace = std::chrono::milliseconds(0),
            .listeningSockets = start.listeningSockets};
}

} // namespace

DaemonProcess::DaemonProcess(const std::filesystem::path& logsDirectory,
                             const std::filesystem::path& configDirectory,
                             std::vector<std::string> extraArguments)
    : DaemonProcess(logsDirectory, configDirectory, DaemonStart{.arguments = std::move(extraArguments)}) {}

DaemonProcess::DaemonProcess(const std::filesystem::path& logsDirectory,
                             const std::filesystem::path& configDirectory, const DaemonStart& start)
    : process_(daemonOptions(logsDirectory, configDirectory, start)) {}

std::optional<std::uint16_t> DaemonProcess::waitForListening() {
    static const std::regex listening(R"(lvs-daemon listening on .*:([0-9]+)$)");
    static const std::regex listeningForTls(R"(lvs-daemon listening for TLS on .*:([0-9]+)$)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // None once the daemon has ended without listening, or has taken too long.
    while (const auto line = process_.readOutputLine(
               std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        std::smatch match;
        if (std::regex_search(*line, match, listeningForTls)) {
            tlsPort_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
        } else if (std::regex_search(*line, match, listening)) {
            return static_cast<std::uint16_t>(std::stoi(match[1].str()));
        }
    }
    return std::nullopt;
}

int DaemonProcess::stop(int signal) {
    process_.sendSignal(signal);
    return waitForExit();
}

int DaemonProcess::waitForExit() {
    return process_.waitForExit(std::chrono::seconds(20)).value_or(-1);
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
