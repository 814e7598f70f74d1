#pragma once

#include "lumivane/daemon/actions/ActiveSession.h"
#include "lumivane/daemon/linux/SystemBus.h"

#include <optional>
#include <string>

namespace lumivane::daemon::actions {

struct LogindSessionSettings {
    std::optional<std::string> systemBusAddress; // the system's bus when absent
    std::string seat = "seat0";
};

// logind's session in front on the seat, if it is active, local and a user's own. Its environment:
// XDG_SESSION_ID, XDG_SESSION_TYPE, XDG_RUNTIME_DIR and the user's bus under it
// (DBUS_SESSION_BUS_ADDRESS), and DISPLAY as logind knows it. No other process's environment
// is read (that takes CAP_SYS_PTRACE): lvs-helper asks the user's service manager, as the user,
// for the display variables a tool of the desktop needs.
class LogindSessionSource : public ActiveSessionSource {
public:
    explicit LogindSessionSource(LogindSessionSettings settings = {});

    ActionResult<ActiveSession> activeSession() override;
    // Gone from logind, or closing (logged out, with processes left behind).
    bool hasEnded(const ActiveSession& session) override;
    // Told by logind's SessionRemoved, which comes once the session is gone (a session left
    // closing by processes of its user is seen by hasEnded).
    std::unique_ptr<SessionEndWatch> watchEnd(const ActiveSession& session,
                                              std::function<void()> ended) override;

private:
    LogindSessionSettings settings_;
    SystemBus bus_;
};

// Whether logind's session `id` is over: gone, or closing (logged out, with processes left
// behind). False when that cannot be told.
bool logindSessionIsOver(dbus::DBusConnection& bus, const std::string& id);

// Whether a session of logind, by its properties, is a user's own (class "user"): the display
// manager's greeter and a lock screen run in sessions of their own classes, under accounts of
// their own, while nobody has logged in.
bool isUsersOwnSession(const dbus::DBusProperties& session);

// `path` as a value of a D-Bus address ("unix:path=..."), bytes outside the safe set escaped.
std::string dbusAddressValue(const std::string& path);

} // namespace lumivane::daemon::actions
