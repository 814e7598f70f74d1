/*
 * Runs a program to completion on the inherited standard streams and returns its exit status. If
 * it cannot be started, the caller's prefix and the error text go to errors, and the result is 1.
 */
#include "lumivane/session/ToolRunner.h"

#include "lumivane/support/Process.h"

namespace lumivane::session {

int runInheritingStreams(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::string_view startFailurePrefix, std::ostream& errors,
                         std::optional<std::vector<std::string>> environment) {
    // Our own buffered text must reach standard error before the child's.
    errors.flush();
    const auto result = support::runProcess(
        {.program = program, .arguments = arguments, .environment = std::move(environment)});
    if (!result) {
        errors << startFailurePrefix << result.error().message() << '\n' << std::flush;
        return 1;
    }
    // The child's status is passed through as is, so a child exiting with 1 looks the same as a
    // start failure.
    return result->exitStatus;
}

} // namespace lumivane::session
