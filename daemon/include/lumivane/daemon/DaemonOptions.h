#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lumivane::daemon {

// What lvs-daemon is started with. The service manager starts it without options: it then
// serves the sockets the manager passes, or else listens on every interface at the API's
// well-known port and at the TLS port, keeps its TLS key and certificate in the
// configuration folder (beside api-auth.json) and logs into the system's logs folder, or the
// one systemd made for the unit (LOGS_DIRECTORY). api-auth.json is found through
// Paths::apiAuthFile, so LVS_CONFIG_DIR moves it. The local channel's socket lies in the
// daemon's runtime folder, the one systemd made for the unit (RUNTIME_DIRECTORY) when it did.
//
//   --listen <address>           address to listen on (default 0.0.0.0, every IPv4 interface)
//   --port <number>              TCP port, 0 for one the system picks (default 5154)
//   --tls-port <number>          TCP port of the API over TLS, 0 for one the system picks (default 5155)
//   --data-dir <folder>          folder of the TLS key, certificate and fingerprint
//   --logs-dir <folder>          folder of the daily log files
//   --local-socket <path>        the local channel's socket
//   --request-timeout <seconds>  deadline for a request's header, and for its body (default 10)
//   --actions-socket <path>      the socket of lvs-daemon-actions, which then carries out the
//                                actions; without it they are carried out in this process
struct DaemonOptions {
    std::string listenAddress;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    std::filesystem::path dataDirectory;
    std::filesystem::path logsDirectory;
    std::filesystem::path localSocket;
    std::chrono::seconds requestTimeout{0};
    std::filesystem::path actionsSocket; // empty: the actions run in this process
    bool operator==(const DaemonOptions&) const = default;
};

// The options of a start without arguments.
DaemonOptions defaultDaemonOptions();

// `arguments` without the program name. The error is a line for standard error.
std::expected<DaemonOptions, std::string> parseDaemonOptions(std::span<const std::string> arguments);

inline constexpr const char* daemonUsage =
    "usage: lvs-daemon [--listen <address>] [--port <number>] "
    "[--tls-port <number>] [--data-dir <folder>] [--logs-dir <folder>] "
    "[--local-socket <path>] [--request-timeout <seconds>] [--actions-socket <path>]";

} // namespace lumivane::daemon
