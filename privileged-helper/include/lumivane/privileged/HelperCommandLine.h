#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumivane::privileged {

// What the helper is started with. Run by the service manager it takes no options: the
// socket comes from socket activation and every location from the platform layout.
//
//   --socket <path>               bind this socket instead of being handed one
//   --root <folder>               re-root every location the helper writes (a scratch install)
//   --service-control-tool <path> run this in place of the service manager's tool
//   --exit-when-idle <seconds>    end after this long without a connection (1 to 3600; by
//                                 default a minute when started by its socket, else never)
//
// None of them weakens the authorization of callers.
struct HelperCommandLine {
    std::optional<std::filesystem::path> socketPath;
    std::optional<std::filesystem::path> root;
    std::optional<std::filesystem::path> serviceControlTool;
    std::optional<std::chrono::seconds> exitWhenIdleFor;
    bool operator==(const HelperCommandLine&) const = default;
};

// `arguments` without the program name. Every path must be absolute.
std::expected<HelperCommandLine, std::string> parseHelperCommandLine(std::span<const std::string> arguments);

inline constexpr const char* helperUsage =
    "usage: lvs-privileged-helper [--socket <path>] [--root <folder>] [--service-control-tool <path>] "
    "[--exit-when-idle <seconds>]";

} // namespace lumivane::privileged
