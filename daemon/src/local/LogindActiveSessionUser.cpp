/*
 * Tells which uid is at the front of seat0 by reading that seat's ActiveSession from logind, then
 * the session's Class and User. Any failure along the way, including errors from the bus wrapper,
 * gives no uid rather than an error. Unlike the session source, it does not check whether the
 * session is active or remote.
 */
#include "LogindActiveSessionUser.h"

#include "lumivane/daemon/linux/LogindSessionSource.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace lumivane::daemon::local {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* seatPath = "/org/freedesktop/login1/seat/seat0";

// The members of a struct property such as the seat's ActiveSession (so); empty when the
// property is something else.
std::vector<dbus::DBusBasicValue> structMembers(const dbus::DBusValue& value) {
    // A value that is not a struct gives an empty vector, which then fails the size check in
    // activeUid.
    const auto* members = std::get_if<std::vector<dbus::DBusBasicValue>>(&value);
    return members != nullptr ? *members : std::vector<dbus::DBusBasicValue>{};
}

} // namespace

LogindActiveSessionUser::LogindActiveSessionUser(std::optional<std::string> systemBusAddress)
    : bus_(std::move(systemBusAddress)) {}

std::optional<uid_t> LogindActiveSessionUser::activeUid() {
    const auto uid = bus_.with([](dbus::DBusConnection& bus) -> actions::ActionResult<std::optional<uid_t>> {
        const auto front = bus.property(logind, seatPath, "org.freedesktop.login1.Seat", "ActiveSession");
        if (!front) {
            return std::nullopt;
        }
        // No session in front: logind says "" and "/".
        const auto session = structMembers(*front);
        // The id must be a non-empty string, which rules out the no-session answer, and the path
        // must be a string.
        if (session.size() != 2 || !std::holds_alternative<std::string>(session[0]) ||
            std::get<std::string>(session[0]).empty() || !std::holds_alternative<std::string>(session[1])) {
            return std::nullopt;
        }
        const auto& sessionPath = std::get<std::string>(session[1]);
        const auto properties =
            bus.allProperties(logind, sessionPath.c_str(), "org.freedesktop.login1.Session");
        // An unreadable session, or one whose Class is not user, gives no uid.
        if (!properties || !actions::isUsersOwnSession(*properties)) {
            return std::nullopt;
        }
        const auto members = properties->fields("User").value_or(std::vector<dbus::DBusBasicValue>{});
        // Only the first member, the integer uid, is used; the user's object path is not needed
        // here.
        if (members.empty() || !std::holds_alternative<std::int64_t>(members[0])) {
            return std::nullopt;
        }
        return static_cast<uid_t>(std::get<std::int64_t>(members[0]));
    });
    return uid ? *uid : std::nullopt;
}

} // namespace lumivane::daemon::local
