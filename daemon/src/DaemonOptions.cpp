#include "lumivane/daemon/DaemonOptions.h"

#include "lumivane/Constants.h"

#include <charconv>
#include <limits>
#include <optional>

namespace lumivane::daemon {

namespace {

std::optional<std::uint16_t> parsePort(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end ||
        value > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

DaemonOptions defaultDaemonOptions() {
    return DaemonOptions{
        .listenAddress = "0.0.0.0",
        .port = AppConstants::port,
        .logsDirectory = Paths::logsDirectory(),
    };
}

std::expected<DaemonOptions, std::string> parseDaemonOptions(std::span<const std::string> arguments) {
    DaemonOptions options = defaultDaemonOptions();
    bool seenListen = false;
    bool seenPort = false;
    bool seenLogsDirectory = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& option = arguments[index];
        bool* seen = option == "--listen"     ? &seenListen
                     : option == "--port"     ? &seenPort
                     : option == "--logs-dir" ? &seenLogsDirectory
                                              : nullptr;
        if (seen == nullptr) {
            return std::unexpected("unknown argument: " + option);
        }
        if (index + 1 == arguments.size()) {
            return std::unexpected(option + " needs a value");
        }
        if (*seen) {
            return std::unexpected(option + " given twice");
        }
        *seen = true;
        const std::string& value = arguments[++index];
        if (option == "--listen") {
            if (value.empty()) {
                return std::unexpected("--listen needs an address");
            }
            options.listenAddress = value;
        } else if (option == "--port") {
            const auto port = parsePort(value);
            if (!port) {
                return std::unexpected("--port needs a number from 0 to 65535: " + value);
            }
            options.port = *port;
        } else {
            if (value.empty()) {
                return std::unexpected("--logs-dir needs a folder");
            }
            options.logsDirectory = value;
        }
    }
    return options;
}

} // namespace lumivane::daemon
