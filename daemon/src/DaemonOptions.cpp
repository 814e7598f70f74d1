/*
 * Works out the daemon's options, first from defaults and then from command-line pairs. The
 * defaults take the folders that the service manager names in its environment variables, and fall
 * back to the fixed Paths when a variable is missing or not absolute. parseDaemonOptions starts
 * from those defaults. It lets readOptionPairs split and check the arguments, then checks and
 * stores each value by option. The first error ends parsing, and none of the options read so far
 * are returned.
 */
#include "lumivane/daemon/DaemonOptions.h"

#include "lumivane/Constants.h"
#include "lumivane/daemon/OptionPairs.h"
#include "lumivane/daemon/http/ServerLimits.h"
#include "lumivane/daemon/http/TlsIdentity.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace lumivane::daemon {

namespace {

// A folder systemd made for the unit and names in `variable` (RUNTIME_DIRECTORY for its
// RuntimeDirectory=, LOGS_DIRECTORY for LogsDirectory=, STATE_DIRECTORY for StateDirectory=):
// the first, when it lists several.
std::optional<std::filesystem::path> serviceManagerFolder(const char* variable) {
    // A variable that is unset, empty or relative gives nullopt, so the caller uses its fallback.
    const char* value = std::getenv(variable);
    if (value == nullptr || *value != '/') {
        return std::nullopt;
    }
    const std::string_view folders(value);
    // If there is no ':', find gives npos and substr keeps the whole value, so "/run/a" stays
    // "/run/a" and "/run/a:/run/b" becomes "/run/a".
    return std::filesystem::path(folders.substr(0, folders.find(':')));
}

// 65535, the highest value an std::uint16_t port can hold.
constexpr unsigned maxPort = std::numeric_limits<std::uint16_t>::max();
constexpr unsigned maxRequestTimeoutSeconds = 3600;

} // namespace

// Reads the environment on every call, so each parse sees the variables as they are at that
// moment.
DaemonOptions defaultDaemonOptions() {
    return DaemonOptions{
        .listenAddress = "0.0.0.0",
        .port = AppConstants::port,
        .tlsPort = http::defaultTlsPort,
        // The TLS identity: in the folder systemd keeps for the network part's own user
        // (StateDirectory=), which cannot write the configuration folder.
        .dataDirectory = serviceManagerFolder("STATE_DIRECTORY").value_or(Paths::configDirectory()),
        .logsDirectory = serviceManagerFolder("LOGS_DIRECTORY").value_or(Paths::logsDirectory()),
        .localSocket = serviceManagerFolder("RUNTIME_DIRECTORY")
                           .transform([](const std::filesystem::path& folder) {
                               // The socket gets the same name inside the runtime folder that the
                               // service manager gives.
                               return folder / localChannelSocketName;
                           })
                           .value_or(Paths::localChannelSocket()),
        .requestTimeout =
            std::chrono::duration_cast<std::chrono::seconds>(http::ServerLimits{}.headerTimeout),
    };
}

std::expected<DaemonOptions, std::string> parseDaemonOptions(std::span<const std::string> arguments) {
    // readOptionPairs rejects any argument not listed here, so the taker below only ever sees
    // these eight options, each at most once.
    static constexpr std::array<std::string_view, 8> known{
        "--listen",   "--port",         "--tls-port",        "--data-dir",
        "--logs-dir", "--local-socket", "--request-timeout", "--actions-socket"};
    // Starting from the defaults keeps every option the arguments leave out at its default value.
    DaemonOptions options = defaultDaemonOptions();
    const auto read = readOptionPairs(
        arguments, known,
        [&options](const std::string& option, const std::string& value) -> std::expected<void, std::string> {
            if (option == "--port" || option == "--tls-port") {
                // Port 0 is accepted. An empty or signed value fails parseOptionNumber, so the
                // empty check further down never sees port options.
                const auto port = parseOptionNumber(value, 0, maxPort);
                if (!port) {
                    return std::unexpected(option + " needs a number from 0 to 65535: " + value);
                }
                (option == "--port" ? options.port : options.tlsPort) = static_cast<std::uint16_t>(*port);
            } else if (option == "--request-timeout") {
                // The lowest value is 1, so "0" is rejected, and so is "3601".
                const auto seconds = parseOptionNumber(value, 1, maxRequestTimeoutSeconds);
                if (!seconds) {
                    return std::unexpected("--request-timeout needs a number of seconds from 1 to 3600: " +
                                           value);
                }
                options.requestTimeout = std::chrono::seconds(*seconds);
            } else if (value.empty()) {
                return std::unexpected(option == "--listen" ? "--listen needs an address"
                                       : option == "--local-socket" || option == "--actions-socket"
                                           ? option + " needs a path"
                                           : option + " needs a folder");
            } else if (option == "--listen") {
                options.listenAddress = value;
            } else if (option == "--data-dir") {
                options.dataDirectory = value;
            } else if (option == "--local-socket") {
                options.localSocket = value;
            } else if (option == "--actions-socket") {
                options.actionsSocket = value;
            } else {
                // Only "--logs-dir" can get here, since the known list leaves no other option.
                options.logsDirectory = value;
            }
            return {};
        });
    // Passes on the first error unchanged, whether it came from readOptionPairs itself or from the
    // taker.
    if (!read) {
        return std::unexpected(read.error());
    }
    return options;
}

} // namespace lumivane::daemon
