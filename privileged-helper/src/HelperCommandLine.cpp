#include "lumivane/privileged/HelperCommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumivane::privileged {

std::expected<HelperCommandLine, std::string> parseHelperCommandLine(std::span<const std::string> arguments) {
    HelperCommandLine result;
    const std::array<std::pair<std::string_view, std::optional<std::filesystem::path>*>, 3> options{{
        {"--socket", &result.socketPath},
        {"--root", &result.root},
        {"--service-control-tool", &result.serviceControlTool},
    }};
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        auto option = std::find_if(options.begin(), options.end(),
                                   [&](const auto& candidate) { return candidate.first == argument; });
        if (option == options.end()) {
            return std::unexpected("unknown argument: " + argument);
        }
        if (index + 1 == arguments.size()) {
            return std::unexpected(argument + " needs a value");
        }
        if (option->second->has_value()) {
            return std::unexpected(argument + " given twice");
        }
        const std::filesystem::path value = arguments[++index];
        if (!value.is_absolute()) {
            return std::unexpected(argument + " needs an absolute path");
        }
        *option->second = value;
    }
    return result;
}

} // namespace lumivane::privileged
