#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>

namespace lumivane::daemon::link {

// What lvs-daemon-actions, the daemon's privileged part, is started with. It serves the action
// ports on one Unix socket: the one the service manager passes, or else the one at --socket.
//
//   --network-user <name or uid>  the network part's user, the only one served (required)
//   --socket <path>               the socket to listen at when the service manager passes none
//   --helper <path>               lvs-helper (default: the one beside the executable)
struct ActionsProcessOptions {
    uid_t networkUid = 0;
    std::filesystem::path socketPath;
    std::filesystem::path helper;
    bool operator==(const ActionsProcessOptions&) const = default;
};

// `arguments` without the program name. The error is a line for standard error.
std::expected<ActionsProcessOptions, std::string>
parseActionsProcessOptions(std::span<const std::string> arguments);

inline constexpr const char* actionsProcessUsage =
    "usage: lvs-daemon-actions --network-user <name or uid> [--socket <path>] [--helper <path>]";

} // namespace lumivane::daemon::link
