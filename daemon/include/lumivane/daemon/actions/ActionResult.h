#pragma once

#include <expected>
#include <string>

namespace lumivane::daemon::actions {

// Why an action was not carried out. The API turns each kind into its status code.
enum class ActionErrorKind {
    // Nobody is logged in at the machine's screen, so nothing can act in a session (409).
    noActiveSession,
    // The machine cannot do this now or at all, e.g. hibernation is not configured (409).
    notAvailable,
    // It was tried and failed; `message` says how, e.g. lvs-helper's line of standard error (500).
    failed,
    // A service the action needs cannot be reached, e.g. the system bus (503).
    serviceUnavailable,
};

struct ActionError {
    ActionErrorKind kind = ActionErrorKind::failed;
    // One line for the API's ErrorResponse and the log; never holds a secret.
    std::string message;
    bool operator==(const ActionError&) const = default;
};

template <typename Value = void> using ActionResult = std::expected<Value, ActionError>;

} // namespace lumivane::daemon::actions
