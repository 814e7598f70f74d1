#pragma once

#include "lumivane/ApiModels.h"
#include "lumivane/remote/CertificateTrust.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace lumivane::remote {

struct ListCommand {};
struct StatusCommand {};
struct LockCommand {};
struct KeepAwakeCommand {
    // Absent: until told otherwise; 0: off.
    std::optional<std::int64_t> seconds;
};
struct MediaCommand {
    MediaKey key;
};
struct PowerCommand {
    PowerAction action;
    std::int64_t delaySeconds = 0;
};
struct PowerCancelCommand {};
struct PowerPendingCommand {};

using Command = std::variant<ListCommand, StatusCommand, LockCommand, KeepAwakeCommand, MediaCommand,
                             PowerCommand, PowerCancelCommand, PowerPendingCommand>;

// --host H[:PORT]; the port is absent when not given.
struct HostOption {
    std::string host; // without brackets
    std::optional<std::uint16_t> port;
    bool operator==(const HostOption&) const = default;
};

struct Invocation {
    Command command;
    std::optional<HostOption> host;
    bool plainHttp = false;
    std::optional<std::filesystem::path> passwordFile;
    TrustOptions trust;
    std::chrono::milliseconds timeout{5000};
    // How long after it is signed the daemon may still carry a request out.
    std::chrono::seconds deadline{10};
    std::chrono::milliseconds browseTimeout{3000};
    bool json = false;
};

// What to print instead of running anything: the help of the tool or of one command, or the
// version.
struct HelpRequest {
    std::string text;
};

struct UsageError {
    std::string message;
    std::string usage; // the usage lines of the command concerned
};

std::expected<std::variant<Invocation, HelpRequest>, UsageError>
parseCommandLine(std::span<const std::string> arguments);

std::optional<HostOption> parseHostOption(const std::string& text);

} // namespace lumivane::remote
