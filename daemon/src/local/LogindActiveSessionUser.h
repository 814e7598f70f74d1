#pragma once

#include "lumivane/daemon/linux/SystemBus.h"
#include "lumivane/daemon/local/ActiveSessionUser.h"

#include <string>

namespace lumivane::daemon::local {

// logind on the system bus: seat0's ActiveSession, then that session's User when it is a
// user's own session (a greeter's or a lock screen's is nobody at the screen). The channel asks
// once per client that connects, over a connection kept for it.
class LogindActiveSessionUser final : public ActiveSessionUser {
public:
    explicit LogindActiveSessionUser(std::optional<std::string> systemBusAddress);
    std::optional<uid_t> activeUid() override;

private:
    actions::SystemBus bus_;
};

} // namespace lumivane::daemon::local
