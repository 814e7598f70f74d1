#include "lumivane/session/ToolLockWay.h"

#include "lumivane/session/ToolRunner.h"
#include "lumivane/support/Process.h"

namespace lumivane::session {

ToolLockWay::ToolLockWay(std::filesystem::path program, std::vector<std::string> arguments,
                         std::ostream& errors)
    : program_(std::move(program)), arguments_(std::move(arguments)), errors_(errors) {}

std::optional<std::int32_t> ToolLockWay::attempt() {
    if (!support::isExecutableFile(program_)) {
        return std::nullopt;
    }
    return runInheritingStreams(program_, arguments_, "Failed to run " + program_.string() + ": ", errors_);
}

} // namespace lumivane::session
