#pragma once

#include "lumivane/daemon/actions/ActionResult.h"
#include "lumivane/support/Process.h"

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace lumivane::daemon::actions {

// The last line of `text` that has something on it, control characters blanked, at most
// 300 bytes: a program's last word for an answer or the log.
std::string lastLineOf(std::string_view text);

// The failure of a tool that did not end with status 0 (or could not start): its last line
// of standard error, else its exit status.
ActionError toolFailure(std::string_view tool,
                        const std::expected<support::ProcessResult, std::error_code>& result);

} // namespace lumivane::daemon::actions
