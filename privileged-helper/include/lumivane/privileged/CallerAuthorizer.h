#pragma once

#include "lumivane/privileged/PeerCredentials.h"

#include <expected>
#include <stop_token>
#include <string>

namespace lumivane::privileged {

// Why a caller may not use the helper, in words the client can show.
struct AuthorizationRefusal {
    std::string message;
    bool operator==(const AuthorizationRefusal&) const = default;
};

// Decides whether a connected process may have the helper act for it. The helper runs as
// root and installs executables, so every request is asked about.
//
// Implementations may wait for the user to answer a prompt (minutes); `stop` ends such a
// wait early, as a refusal, and so does the client hanging up its `connection` (the socket,
// only watched): nobody is left to take the answer. Called from several connection threads
// at once.
class CallerAuthorizer {
public:
    virtual ~CallerAuthorizer() = default;
    virtual std::expected<void, AuthorizationRefusal> authorize(const PeerCredentials& caller, int connection,
                                                                std::stop_token stop) const = 0;
};

} // namespace lumivane::privileged
