#pragma once

#include "lumivane/dbus/DBusConnection.h"
#include "lumivane/session/ScreenLockWay.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace lumivane::session {

// Asks logind to lock one login session. logind only passes the request on to whatever
// locker listens, so the way succeeds only when the session's LockedHint turns true within
// the confirmation wait.
class LogindSessionLockWay : public ScreenLockWay {
public:
    LogindSessionLockWay(std::shared_ptr<dbus::LazyBusConnection> systemBus,
                         std::optional<std::string> sessionId, std::chrono::milliseconds confirmationWait,
                         std::ostream& errors);
    std::optional<std::int32_t> attempt() override;

private:
    bool lockedHintTurnsTrue(dbus::DBusConnection& bus, const std::string& sessionPath);

    std::shared_ptr<dbus::LazyBusConnection> systemBus_;
    std::optional<std::string> sessionId_;
    std::chrono::milliseconds confirmationWait_;
    std::ostream& errors_;
};

} // namespace lumivane::session
