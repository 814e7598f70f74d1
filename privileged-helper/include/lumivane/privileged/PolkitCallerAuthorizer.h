#pragma once

#include "lumivane/Constants.h"
#include "lumivane/privileged/CallerAuthorizer.h"

#include <chrono>
#include <string>

namespace lumivane::privileged {

// Asks polkit, on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set), whether the calling
// process may perform the helper's action: the question's action, with its details, which the
// action's message shows through polkit's "$(name)" substitution. User interaction is allowed: polkit may
// then prompt the user through their authentication agent, and the answer can take minutes.
//
// The subject is the process that connected: its pidfd, which a polkit that knows pidfds
// judges (and an older one ignores), with its pid, start time and uid. Because an older
// polkit looks the process up by pid, the caller is confirmed before the question and again
// after the answer (confirmStillConnected): a process that ended meanwhile may have handed its
// pid to another, who polkit would then have judged.
//
// Each check carries a cancellation id of its own; when the client hangs up or the helper
// stops, the check is cancelled at polkit rather than left waiting for a prompt nobody answers.
class PolkitCallerAuthorizer final : public CallerAuthorizer {
public:
    explicit PolkitCallerAuthorizer(std::chrono::microseconds timeout = std::chrono::minutes(5));

    std::expected<void, AuthorizationRefusal> authorize(const PeerCredentials& caller,
                                                        const AuthorizationQuestion& question, int connection,
                                                        std::stop_token stop) const override;

private:
    std::chrono::microseconds timeout_;
};

} // namespace lumivane::privileged
