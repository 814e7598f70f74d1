/*
 * Lock way that runs an external program with fixed arguments on this process's standard streams.
 * It reports nullopt, meaning not available, when program_ is not an executable file. Otherwise it
 * returns the status from runInheritingStreams.
 */
#include "lumivane/session/ToolLockWay.h"

#include "lumivane/session/ToolRunner.h"
#include "lumivane/support/Process.h"

#include <unistd.h>

namespace lumivane::session {

ToolLockWay::ToolLockWay(std::filesystem::path program, std::vector<std::string> arguments,
                         std::ostream& errors, EnvironmentSource extraEnvironment)
    : program_(std::move(program)), arguments_(std::move(arguments)), errors_(errors),
      extraEnvironment_(std::move(extraEnvironment)) {}

std::optional<std::int32_t> ToolLockWay::attempt() {
    if (!support::isExecutableFile(program_)) {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> environment;
    if (extraEnvironment_) {
        // An empty extra list leaves environment unset, so the child inherits ours as is.
        // Otherwise the child gets a full copy of environ with the extra entries appended after
        // it.
        if (auto extra = extraEnvironment_(); !extra.empty()) {
            environment.emplace();
            for (char** entry = environ; *entry != nullptr; ++entry) {
                environment->emplace_back(*entry);
            }
            environment->insert(environment->end(), extra.begin(), extra.end());
        }
    }
    return runInheritingStreams(program_, arguments_, "Failed to run " + program_.string() + ": ", errors_,
                                std::move(environment));
}

} // namespace lumivane::session
