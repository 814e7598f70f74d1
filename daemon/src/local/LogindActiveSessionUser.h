#pragma once

#include "lumivane/daemon/local/ActiveSessionUser.h"

#include <string>

namespace lumivane::daemon::local {

// logind over sd-bus: seat0's ActiveSession, then that session's User. A connection is
// opened per question: the channel asks once per client that connects.
class LogindActiveSessionUser final : public ActiveSessionUser {
public:
    explicit LogindActiveSessionUser(std::optional<std::string> systemBusAddress);
    std::optional<uid_t> activeUid() override;

private:
    std::optional<std::string> systemBusAddress_;
};

} // namespace lumivane::daemon::local
