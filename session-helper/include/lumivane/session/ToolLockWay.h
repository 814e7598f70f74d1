#pragma once

#include "lumivane/session/ScreenLockWay.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace lumivane::session {

// Locks by running a tool with fixed arguments. Not available when the tool is not an
// executable file; a tool that cannot be started writes "Failed to run <path>: <reason>"
// and counts as status 1.
class ToolLockWay : public ScreenLockWay {
public:
    ToolLockWay(std::filesystem::path program, std::vector<std::string> arguments, std::ostream& errors);
    std::optional<std::int32_t> attempt() override;

private:
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
    std::ostream& errors_;
};

} // namespace lumivane::session
