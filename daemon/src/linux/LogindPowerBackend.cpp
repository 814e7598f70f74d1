/*
 * Carries out and queries the machine's power actions through logind's Manager object on the
 * system bus. Every bus call runs inside bus_.with on the connection it provides. methodsFor maps
 * each power action to its logind calls, and lock maps to none. perform and scheduleShutdown first
 * ask logind whether the action is allowed, and stop with that answer if it is not.
 * scheduledShutdown turns logind's ScheduledShutdown property back into a pending action.
 */
#include "lumivane/daemon/linux/LogindPowerBackend.h"

namespace lumivane::daemon::actions {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

// The logind method names for one action: the Can* query, the method that carries it out, and the
// type string for ScheduleShutdown.
struct LogindMethods {
    const char* check;
    const char* perform;
    const char* scheduleType; // for ScheduleShutdown; null when it has none
};

std::optional<LogindMethods> methodsFor(PowerAction action) {
    switch (action) {
    case PowerAction::shutdown:
        return LogindMethods{"CanPowerOff", "PowerOff", "poweroff"};
    case PowerAction::reboot:
        return LogindMethods{"CanReboot", "Reboot", "reboot"};
    case PowerAction::sleep:
        // Sleep and hibernate have no shutdown type, so scheduleShutdown declines them.
        return LogindMethods{"CanSuspend", "Suspend", nullptr};
    case PowerAction::hibernate:
        return LogindMethods{"CanHibernate", "Hibernate", nullptr};
    case PowerAction::lock:
        break;
    }
    // Lock, or any value the switch does not name, has no logind methods. Callers turn that into
    // notPowerAction or a false result.
    return std::nullopt;
}

// logind's answers: "yes", "no" (not permitted), "challenge" (permitted after
// authentication), "na" (not supported or not configured here).
std::string unavailableReason(PowerAction action, const std::string& answer) {
    const std::string title = powerActionTitle(action);
    if (answer == "na") {
        return title + " is not available on this machine";
    }
    if (answer == "no") {
        return title + " is not permitted";
    }
    if (answer == "challenge") {
        return title + " needs authentication";
    }
    return title + " is not available (" + answer + ")";
}

const ActionError notPowerAction{ActionErrorKind::notAvailable, "Lock is not a power action of the machine"};

} // namespace

LogindPowerBackend::LogindPowerBackend(std::optional<std::string> systemBusAddress)
    : bus_(std::move(systemBusAddress)) {}

// The Can* methods take no arguments and reply with one string. Only the exact answer "yes" counts
// as available; every other answer becomes a notAvailable error worded by unavailableReason.
ActionResult<> LogindPowerBackend::check(dbus::DBusConnection& bus, PowerAction action) {
    const auto methods = methodsFor(action);
    if (!methods) {
        return std::unexpected(notPowerAction);
    }
    const auto reply = bus.call(logind, managerPath, managerInterface, methods->check, "");
    if (!reply) {
        return std::unexpected(callFailure("logind", reply.error()));
    }
    const char* answer = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &answer) < 0) {
        return std::unexpected(
            ActionError{ActionErrorKind::failed, std::string("logind answered ") + methods->check +
                                                     " with something other than a string"});
    }
    if (std::string_view(answer) != "yes") {
        return std::unexpected(ActionError{ActionErrorKind::notAvailable, unavailableReason(action, answer)});
    }
    return {};
}

ActionResult<> LogindPowerBackend::checkAvailable(PowerAction action) {
    return bus_.with([&](dbus::DBusConnection& bus) { return check(bus, action); });
}

ActionResult<> LogindPowerBackend::perform(PowerAction action) {
    return bus_.with([&](dbus::DBusConnection& bus) -> ActionResult<> {
        // The check runs on the same connection just before the call. This also guarantees that
        // methodsFor(action) below has a value.
        if (auto available = check(bus, action); !available) {
            return available;
        }
        // logind's boolean "interactive" flag is false, so logind is not asked to prompt for
        // authentication.
        const int interactive = 0;
        const auto done =
            bus.call(logind, managerPath, managerInterface, methodsFor(action)->perform, "b", interactive);
        if (!done) {
            return std::unexpected(callFailure("logind", done.error()));
        }
        return {};
    });
}

ActionResult<bool> LogindPowerBackend::scheduleShutdown(PowerAction action,
                                                        std::chrono::system_clock::time_point dueAt) {
    const auto methods = methodsFor(action);
    // Returns false rather than an error when the action cannot be scheduled through logind, such
    // as sleep, hibernate or lock.
    if (!methods || methods->scheduleType == nullptr) {
        return false;
    }
    return bus_.with([&](dbus::DBusConnection& bus) -> ActionResult<bool> {
        if (auto available = check(bus, action); !available) {
            return std::unexpected(available.error());
        }
        // logind takes the time as microseconds of the real-time clock.
        const auto microseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(dueAt.time_since_epoch()).count();
        // "st" sends the shutdown type and the due time. The time is the signed microsecond count
        // cast to unsigned.
        const auto scheduled = bus.call(logind, managerPath, managerInterface, "ScheduleShutdown", "st",
                                        methods->scheduleType, static_cast<std::uint64_t>(microseconds));
        if (!scheduled) {
            return std::unexpected(callFailure("logind", scheduled.error()));
        }
        return true;
    });
}

ActionResult<> LogindPowerBackend::cancelScheduledShutdown() {
    return bus_.with([&](dbus::DBusConnection& bus) -> ActionResult<> {
        // This call does no availability check first: it only asks logind to drop whatever is
        // scheduled.
        const auto cancelled = bus.call(logind, managerPath, managerInterface, "CancelScheduledShutdown", "");
        if (!cancelled) {
            return std::unexpected(callFailure("logind", cancelled.error()));
        }
        return {};
    });
}

ActionResult<std::optional<PendingPowerAction>> LogindPowerBackend::scheduledShutdown() {
    return bus_.with([&](dbus::DBusConnection& bus) -> ActionResult<std::optional<PendingPowerAction>> {
        const auto scheduled = bus.property(logind, managerPath, managerInterface, "ScheduledShutdown");
        if (!scheduled) {
            return std::unexpected(callFailure("logind", scheduled.error()));
        }
        // (type, microseconds of the real-time clock); the type is "" when nothing is scheduled.
        const auto* fields = std::get_if<std::vector<dbus::DBusBasicValue>>(&*scheduled);
        // A property of any other shape is read as nothing scheduled rather than as a failure.
        if (fields == nullptr || fields->size() != 2 || !std::holds_alternative<std::string>((*fields)[0]) ||
            !std::holds_alternative<std::int64_t>((*fields)[1])) {
            return std::nullopt;
        }
        const auto& type = std::get<std::string>((*fields)[0]);
        const auto microseconds = std::get<std::int64_t>((*fields)[1]);
        // Halt, kexec and the dry runs are nothing the API can name.
        const auto action = type == "poweroff" ? std::optional(PowerAction::shutdown)
                            : type == "reboot" ? std::optional(PowerAction::reboot)
                                               : std::nullopt;
        // A non-positive time or a type other than poweroff or reboot, including the empty one,
        // means no pending action. For example, ("reboot", 5000000) becomes a reboot due 5 seconds
        // after the epoch.
        if (!action || microseconds <= 0) {
            return std::nullopt;
        }
        return PendingPowerAction{*action,
                                  std::chrono::system_clock::time_point(
                                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                          std::chrono::microseconds(microseconds)))};
    });
}

} // namespace lumivane::daemon::actions
