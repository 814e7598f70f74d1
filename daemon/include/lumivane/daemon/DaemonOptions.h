#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lumivane::daemon {

// What lvs-daemon is started with. The service manager starts it without options: it then
// listens on every interface at the API's well-known port and logs into the system's logs
// folder. api-auth.json is found through Paths::apiAuthFile, so LVS_CONFIG_DIR moves it.
//
//   --listen <address>   address to listen on (default 0.0.0.0, every IPv4 interface)
//   --port <number>      TCP port, 0 for one the system picks (default 5154)
//   --logs-dir <folder>  folder of the daily log files
struct DaemonOptions {
    std::string listenAddress;
    std::uint16_t port = 0;
    std::filesystem::path logsDirectory;
    bool operator==(const DaemonOptions&) const = default;
};

// The options of a start without arguments.
DaemonOptions defaultDaemonOptions();

// `arguments` without the program name. The error is a line for standard error.
std::expected<DaemonOptions, std::string> parseDaemonOptions(std::span<const std::string> arguments);

inline constexpr const char* daemonUsage = "usage: lvs-daemon [--listen <address>] [--port <number>] "
                                           "[--logs-dir <folder>]";

} // namespace lumivane::daemon
