/*
 * Turns a tool's standard error and exit into a short one-line message for an ActionError.
 */
#include "lumivane/daemon/actions/ToolOutput.h"

#include <algorithm>

namespace lumivane::daemon::actions {

namespace {
constexpr std::size_t lineLimit = 300;
} // namespace

// Finds the last line with any non-blank character, keeps at most its first 300 characters and
// turns control characters, tabs included, into spaces so the message stays on one line. For "a\nb
// \n\n", end falls on b, the newline before it is at 1, and the result is "b". Text that is all
// blank gives an empty string.
std::string lastLineOf(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) {
        return {};
    }
    const std::size_t newline = text.rfind('\n', end);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string line(text.substr(start, std::min(end + 1 - start, lineLimit)));
    std::ranges::replace_if(
        line, [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    return line;
}

// A tool that could not be started gets the system error. A silent tool gets a message saying it
// timed out or giving its exit status; any other failure gets its last line on standard error.
ActionError toolFailure(std::string_view tool,
                        const std::expected<support::ProcessResult, std::error_code>& result) {
    if (!result) {
        return {ActionErrorKind::failed, "Cannot run " + std::string(tool) + ": " + result.error().message()};
    }
    std::string message = lastLineOf(result->standardError);
    if (message.empty()) {
        message = std::string(tool) + (result->timedOut
                                           ? " did not finish in time"
                                           : " exited with status " + std::to_string(result->exitStatus));
    }
    return {ActionErrorKind::failed, std::move(message)};
}

} // namespace lumivane::daemon::actions
