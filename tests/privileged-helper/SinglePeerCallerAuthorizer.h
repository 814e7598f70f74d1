#pragma once

#include "lumivane/privileged/CallerAuthorizer.h"

#include <sys/types.h>

namespace lumivane::testing {

// Allows one process, named by its pid, and refuses every other caller, so that a test can
// have a refused and an allowed client side by side. Only test programs contain it.
class SinglePeerCallerAuthorizer final : public privileged::CallerAuthorizer {
public:
    explicit SinglePeerCallerAuthorizer(pid_t allowed) : allowed_(allowed) {}

    std::expected<void, privileged::AuthorizationRefusal> authorize(const privileged::PeerCredentials& caller,
                                                                    const privileged::AuthorizationQuestion&,
                                                                    int, std::stop_token) const override {
        if (caller.pid == allowed_) {
            return {};
        }
        return std::unexpected(privileged::AuthorizationRefusal{
            "Not authorized (only one process is allowed by the test authorizer)."});
    }

private:
    pid_t allowed_;
};

} // namespace lumivane::testing
