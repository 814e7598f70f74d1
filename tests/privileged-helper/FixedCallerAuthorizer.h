/*
 * Supplies a caller authorizer whose answer is fixed when it is built: each authorize call allows,
 * or refuses with one fixed message, and ignores the peer's credentials, the question, the integer
 * and the stop token.
 */
#pragma once

#include "lumivane/privileged/CallerAuthorizer.h"

namespace lumivane::testing {

// Answers every caller the same way, without asking anyone. Only test programs contain it.
class FixedCallerAuthorizer final : public privileged::CallerAuthorizer {
public:
    explicit FixedCallerAuthorizer(bool allow) : allow_(allow) {}

    std::expected<void, privileged::AuthorizationRefusal> authorize(const privileged::PeerCredentials&,
                                                                    const privileged::AuthorizationQuestion&,
                                                                    int, std::stop_token) const override {
        if (allow_) {
            return {};
        }
        return std::unexpected(
            privileged::AuthorizationRefusal{"Not authorized (refused by the test authorizer)."});
    }

private:
    // Set only in the constructor and never changed, so one instance gives the same answer for its
    // whole life.
    bool allow_;
};

} // namespace lumivane::testing
