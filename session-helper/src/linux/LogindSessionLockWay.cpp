/*
 * Locks the login session through logind on the system bus and waits for confirmation. It resolves
 * the session id to an object path with GetSession, calls Lock on that path, then polls the
 * session's LockedHint until it turns true or confirmationWait_ runs out. No bus, missing logind
 * or no matching session give nullopt so the next way is tried. A refused Lock or an unconfirmed
 * lock give 1.
 */
#include "lumivane/session/linux/LogindSessionLockWay.h"

#include <thread>

namespace lumivane::session {

namespace {
constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
// With a 500 ms confirmation wait, for example, LockedHint is read about ten times before giving
// up.
constexpr std::chrono::milliseconds lockedHintPollInterval{50};
} // namespace

LogindSessionLockWay::LogindSessionLockWay(std::shared_ptr<dbus::LazyBusConnection> systemBus,
                                           std::optional<std::string> sessionId,
                                           std::chrono::milliseconds confirmationWait, std::ostream& errors)
    : systemBus_(std::move(systemBus)), sessionId_(std::move(sessionId)), confirmationWait_(confirmationWait),
      errors_(errors) {}

std::optional<std::int32_t> LogindSessionLockWay::attempt() {
    dbus::DBusConnection* bus = systemBus_->connection();
    if (bus == nullptr) {
        return std::nullopt;
    }
    // "auto" is logind's name for the caller's own session (or its user's display session).
    const std::string id = sessionId_.value_or("auto");
    const auto session = bus->call(logindService, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "GetSession", "s", id.c_str());
    if (!session) {
        // Missing-service errors stay quiet because another way follows. Other errors, such as no
        // session for the id, are printed but still return nullopt.
        if (!session.error().meansServiceMissing()) {
            errors_ << "No login session found: " << session.error().message << '\n' << std::flush;
        }
        return std::nullopt;
    }
    const char* path = nullptr;
    if (sd_bus_message_read(session->get(), "o", &path) < 0) {
        return std::nullopt;
    }
    // Copied because path points into the GetSession reply, and the string must stay valid through
    // the Lock call and the polling.
    const std::string sessionPath = path;
    const auto locked = bus->call(logindService, sessionPath.c_str(), sessionInterface, "Lock", "");
    if (!locked) {
        return locked.error().meansServiceMissing() ? std::nullopt : std::optional<std::int32_t>(1);
    }
    return lockedHintTurnsTrue(*bus, sessionPath) ? 0 : 1;
}

// The hint is always read at least once, even with a zero wait. A failed read ends the wait with
// false at once. The deadline is checked only after a false answer, so the total wait can exceed
// confirmationWait_ by up to one poll interval plus one property call.
bool LogindSessionLockWay::lockedHintTurnsTrue(dbus::DBusConnection& bus, const std::string& sessionPath) {
    const auto deadline = std::chrono::steady_clock::now() + confirmationWait_;
    while (true) {
        const auto hint =
            bus.booleanProperty(logindService, sessionPath.c_str(), sessionInterface, "LockedHint");
        if (!hint) {
            return false;
        }
        if (*hint) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(lockedHintPollInterval);
    }
}

} // namespace lumivane::session
