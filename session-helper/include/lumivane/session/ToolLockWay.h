#pragma once

#include "lumivane/session/ScreenLockWay.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumivane::session {

// Locks by running a tool with fixed arguments. Not available when the tool is not an
// executable file; a tool that cannot be started writes "Failed to run <path>: <reason>"
// and counts as status 1. `extraEnvironment`, asked only when the tool runs, gives "NAME=value"
// entries the tool gets beside this process's environment.
class ToolLockWay : public ScreenLockWay {
public:
    using EnvironmentSource = std::function<std::vector<std::string>()>;

    ToolLockWay(std::filesystem::path program, std::vector<std::string> arguments, std::ostream& errors,
                EnvironmentSource extraEnvironment = {});
    std::optional<std::int32_t> attempt() override;

private:
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
    std::ostream& errors_;
    EnvironmentSource extraEnvironment_;
};

} // namespace lumivane::session
