#pragma once

#include "lumivane/Constants.h"
#include "lumivane/privileged/CallerAuthorizer.h"

#include <chrono>
#include <string>

namespace lumivane::privileged {

// Asks polkit, on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set), whether the calling
// process may perform the helper's action. The subject is the process itself (pid, start
// time, uid), so a process that has ended and whose pid was reused is not mistaken for the
// caller. User interaction is allowed: polkit may then prompt the user through their
// authentication agent, and the answer can take minutes.
class PolkitCallerAuthorizer final : public CallerAuthorizer {
public:
    explicit PolkitCallerAuthorizer(
        std::string action = std::string(PrivilegedHelperIdentifiers::authorizationAction),
        std::chrono::microseconds timeout = std::chrono::minutes(5));

    std::expected<void, AuthorizationRefusal> authorize(const PeerCredentials& caller,
                                                        std::stop_token stop) const override;

private:
    std::string action_;
    std::chrono::microseconds timeout_;
};

} // namespace lumivane::privileged
