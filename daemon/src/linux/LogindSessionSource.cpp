/*
 * Finds who is at the configured seat through logind on the system bus and turns that into an
 * ActiveSession holding the user's account and the environment a program started for that user
 * needs. activeSession reads the seat's ActiveSession, then the session's properties, then the
 * user's RuntimePath, all inside one bus_.with callback. logind being unreachable becomes a call
 * failure, while any other missing or unsuitable answer becomes the no-active-session error.
 * hasEnded and logindSessionIsOver later ask whether that session id is gone or closing, and
 * watchEnd hands the same id to a LogindSessionEndWatch on the system bus.
 */
#include "lumivane/daemon/linux/LogindSessionSource.h"

#include "lumivane/daemon/linux/LogindSessionEndWatch.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace lumivane::daemon::actions {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* seatInterface = "org.freedesktop.login1.Seat";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr const char* userInterface = "org.freedesktop.login1.User";

const ActionError noSession{ActionErrorKind::noActiveSession, noActiveSessionMessage};

// True for errors saying nobody owns the logind name, and for an error with no name at all.
// Callers use it to report an unreachable service instead of an empty seat.
bool meansLogindMissing(const dbus::DBusCallError& error) {
    return error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error.name == "org.freedesktop.DBus.Error.NameHasNoOwner" || error.name.empty();
}

// Reads one string member of a struct property. An index past the end, or a member of another
// type, gives an empty string, which callers treat as absent.
std::string textField(const std::vector<dbus::DBusBasicValue>& fields, std::size_t index) {
    return index < fields.size() && std::holds_alternative<std::string>(fields[index])
               ? std::get<std::string>(fields[index])
               : std::string();
}

} // namespace

// Only a Class of exactly user counts; a missing Class or any other value fails.
bool isUsersOwnSession(const dbus::DBusProperties& session) {
    return session.text("Class") == "user";
}

// Escapes a path for a D-Bus address value. Letters, digits and -_/.\* pass through, and every
// other byte becomes % plus two lowercase hex digits. So a space (0x20) gives %20 and a byte 0xe9
// gives %e9, while /run/user/1000/bus stays as it is.
std::string dbusAddressValue(const std::string& path) {
    constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string value;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' ||
            c == '*') {
            value += c;
        } else {
            value += '%';
            value += hex[byte >> 4];
            value += hex[byte & 0x0f];
        }
    }
    return value;
}

LogindSessionSource::LogindSessionSource(LogindSessionSettings settings)
    : settings_(std::move(settings)), bus_(settings_.systemBusAddress) {}

ActionResult<ActiveSession> LogindSessionSource::activeSession() {
    return bus_.with([&](dbus::DBusConnection& bus) -> ActionResult<ActiveSession> {
        // The seat's object path as logind makes it, which saves asking GetSeat for it.
        char* encoded = nullptr;
        // A seat name that cannot be encoded is reported as no session, not as a bus error.
        if (sd_bus_path_encode("/org/freedesktop/login1/seat", settings_.seat.c_str(), &encoded) < 0) {
            return std::unexpected(noSession);
        }
        // sd_bus_path_encode allocates the string with malloc, so free releases it on every return
        // path.
        const std::unique_ptr<char, decltype(&std::free)> seatPath(encoded, &std::free);
        const auto front = bus.property(logind, seatPath.get(), seatInterface, "ActiveSession");
        if (!front) {
            // No such seat (a machine without a screen) means nobody at it.
            return meansLogindMissing(front.error()) ? std::unexpected(callFailure("logind", front.error()))
                                                     : std::unexpected(noSession);
        }
        // ActiveSession is an (id, object path) struct. Any other shape leaves both empty, and
        // either being empty means nobody is in front.
        const auto* frontFields = std::get_if<std::vector<dbus::DBusBasicValue>>(&*front);
        const std::string id = frontFields != nullptr ? textField(*frontFields, 0) : std::string();
        const std::string sessionPath = frontFields != nullptr ? textField(*frontFields, 1) : std::string();
        if (id.empty() || sessionPath.empty()) {
            return std::unexpected(noSession);
        }

        // A failure here is split the same way as at the seat: logind gone is a call failure, and
        // anything else is no session.
        const auto properties = bus.allProperties(logind, sessionPath.c_str(), sessionInterface);
        if (!properties) {
            return meansLogindMissing(properties.error())
                       ? std::unexpected(callFailure("logind", properties.error()))
                       : std::unexpected(noSession);
        }
        const auto user = properties->fields("User");
        // A missing Active counts as inactive and a missing Remote counts as remote, so both
        // refuse. User must be a (uid, object path) pair with an integer uid first.
        if (!properties->boolean("Active").value_or(false) || properties->boolean("Remote").value_or(true) ||
            !isUsersOwnSession(*properties) || !user || user->size() != 2 ||
            !std::holds_alternative<std::int64_t>((*user)[0])) {
            return std::unexpected(noSession);
        }
        // Account lookup errors pass through unchanged instead of becoming no session.
        auto account = lookUpUser(static_cast<uid_t>(std::get<std::int64_t>((*user)[0])));
        if (!account) {
            return std::unexpected(account.error());
        }

        ActiveSession active{.id = id,
                             .user = std::move(*account),
                             .leader = static_cast<pid_t>(properties->integer("Leader").value_or(0)),
                             .type = properties->text("Type").value_or("")};
        active.environment.push_back("XDG_SESSION_ID=" + id);
        if (!active.type.empty()) {
            active.environment.push_back("XDG_SESSION_TYPE=" + active.type);
        }
        const std::string userPath = textField(*user, 1);
        // RuntimePath is optional: a failed call or an empty value only leaves out the runtime and
        // session bus variables. With /run/user/1000 it adds XDG_RUNTIME_DIR=/run/user/1000 and
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus.
        const auto runtime = bus.property(logind, userPath.c_str(), userInterface, "RuntimePath");
        if (runtime && std::holds_alternative<std::string>(*runtime) &&
            !std::get<std::string>(*runtime).empty()) {
            const auto& folder = std::get<std::string>(*runtime);
            active.environment.push_back("XDG_RUNTIME_DIR=" + folder);
            active.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                         dbusAddressValue(folder + "/bus"));
        }
        if (const auto x11 = properties->text("Display"); x11 && !x11->empty()) {
            active.environment.push_back("DISPLAY=" + *x11);
        }
        return active;
    });
}

// Answers true only when logind itself shows the session is over: GetSession fails with
// NoSuchSession, or the session's State reads closing. Any other error, including logind being
// unreachable, answers false, so an unreadable answer never ends the session.
bool logindSessionIsOver(dbus::DBusConnection& bus, const std::string& id) {
    const auto found = bus.call(logind, managerPath, managerInterface, "GetSession", "s", id.c_str());
    if (!found) {
        return found.error().name == "org.freedesktop.login1.NoSuchSession";
    }
    const char* path = nullptr;
    // A reply that holds no object path is taken as not over.
    if (sd_bus_message_read(found->get(), "o", &path) < 0) {
        return false;
    }
    const auto state = bus.property(logind, path, sessionInterface, "State");
    if (!state) {
        // The object went between the two calls (and logind is still there).
        return state.error().meansServiceMissing() && !meansLogindMissing(state.error());
    }
    return std::holds_alternative<std::string>(*state) && std::get<std::string>(*state) == "closing";
}

// Errors from the bus wrapper also read as not ended.
bool LogindSessionSource::hasEnded(const ActiveSession& active) {
    const auto ended = bus_.with(
        [&](dbus::DBusConnection& bus) -> ActionResult<bool> { return logindSessionIsOver(bus, active.id); });
    return ended.value_or(false);
}

// A watch that cannot start gives nullptr, so callers must cope with having no watch.
std::unique_ptr<SessionEndWatch> LogindSessionSource::watchEnd(const ActiveSession& session,
                                                               std::function<void()> ended) {
    auto watch = LogindSessionEndWatch::start({dbus::BusKind::system, settings_.systemBusAddress}, session.id,
                                              std::move(ended));
    return watch ? std::move(*watch) : nullptr;
}

} // namespace lumivane::daemon::actions
