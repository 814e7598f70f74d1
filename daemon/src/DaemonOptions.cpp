#include "lumivane/daemon/DaemonOptions.h"

#include "lumivane/Constants.h"
#include "lumivane/daemon/http/ServerLimits.h"
#include "lumivane/daemon/http/TlsIdentity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

namespace lumivane::daemon {

namespace {

std::optional<unsigned> parseNumber(const std::string& text, unsigned lowest, unsigned highest) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// A folder systemd made for the unit and names in `variable` (RUNTIME_DIRECTORY for its
// RuntimeDirectory=, LOGS_DIRECTORY for LogsDirectory=): the first, when it lists several.
std::optional<std::filesystem::path> serviceManagerFolder(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value != '/') {
        return std::nullopt;
    }
    const std::string_view folders(value);
    return std::filesystem::path(folders.substr(0, folders.find(':')));
}

constexpr unsigned maxPort = std::numeric_limits<std::uint16_t>::max();
constexpr unsigned maxRequestTimeoutSeconds = 3600;

} // namespace

DaemonOptions defaultDaemonOptions() {
    return DaemonOptions{
        .listenAddress = "0.0.0.0",
        .port = AppConstants::port,
        .tlsPort = http::defaultTlsPort,
        .dataDirectory = Paths::configDirectory(),
        .logsDirectory = serviceManagerFolder("LOGS_DIRECTORY").value_or(Paths::logsDirectory()),
        .localSocket = serviceManagerFolder("RUNTIME_DIRECTORY")
                           .transform([](const std::filesystem::path& folder) {
                               return folder / localChannelSocketName;
                           })
                           .value_or(Paths::localChannelSocket()),
        .requestTimeout =
            std::chrono::duration_cast<std::chrono::seconds>(http::ServerLimits{}.headerTimeout),
    };
}

std::expected<DaemonOptions, std::string> parseDaemonOptions(std::span<const std::string> arguments) {
    static const std::array<std::string, 7> known{"--listen",         "--port",     "--tls-port",
                                                  "--data-dir",       "--logs-dir", "--local-socket",
                                                  "--request-timeout"};
    DaemonOptions options = defaultDaemonOptions();
    std::set<std::string> seen;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& option = arguments[index];
        if (std::find(known.begin(), known.end(), option) == known.end()) {
            return std::unexpected("unknown argument: " + option);
        }
        if (index + 1 == arguments.size()) {
            return std::unexpected(option + " needs a value");
        }
        if (!seen.insert(option).second) {
            return std::unexpected(option + " given twice");
        }
        const std::string& value = arguments[++index];
        if (option == "--port" || option == "--tls-port") {
            const auto port = parseNumber(value, 0, maxPort);
            if (!port) {
                return std::unexpected(option + " needs a number from 0 to 65535: " + value);
            }
            (option == "--port" ? options.port : options.tlsPort) = static_cast<std::uint16_t>(*port);
        } else if (option == "--request-timeout") {
            const auto seconds = parseNumber(value, 1, maxRequestTimeoutSeconds);
            if (!seconds) {
                return std::unexpected("--request-timeout needs a number of seconds from 1 to 3600: " +
                                       value);
            }
            options.requestTimeout = std::chrono::seconds(*seconds);
        } else if (value.empty()) {
            return std::unexpected(option == "--listen"         ? "--listen needs an address"
                                   : option == "--local-socket" ? "--local-socket needs a path"
                                                                : option + " needs a folder");
        } else if (option == "--listen") {
            options.listenAddress = value;
        } else if (option == "--data-dir") {
            options.dataDirectory = value;
        } else if (option == "--local-socket") {
            options.localSocket = value;
        } else {
            options.logsDirectory = value;
        }
    }
    return options;
}

} // namespace lumivane::daemon
