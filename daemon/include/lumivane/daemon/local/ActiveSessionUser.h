#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumivane::daemon::local {

// Who is at the screen, as far as the local channel needs to know: the user of the active
// local session. The action backends answer the same question with the whole session; until
// the channel is given theirs, it asks through this port.
//
// Linux backend (LogindActiveSessionUser): logind's ActiveSession of seat0 and its User, when
// it is of class "user".
// Elsewhere no backend is built and nobody is at the screen, so only root may use the channel.
class ActiveSessionUser {
public:
    virtual ~ActiveSessionUser() = default;
    // Nothing when nobody is logged in at the screen, or when that cannot be told. May block
    // for a round trip to the session manager.
    virtual std::optional<uid_t> activeUid() = 0;
};

// The host's backend; `systemBusAddress` replaces the system bus (for tests).
std::unique_ptr<ActiveSessionUser> makeActiveSessionUser(std::optional<std::string> systemBusAddress = {});

} // namespace lumivane::daemon::local
