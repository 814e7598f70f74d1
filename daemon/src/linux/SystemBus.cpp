/*
 * Keeps one system bus connection, opened on first use and reused after that, and turns D-Bus call
 * errors into the daemon's ActionError kinds.
 */
#include "lumivane/daemon/linux/SystemBus.h"

namespace lumivane::daemon::actions {

SystemBus::SystemBus(std::optional<std::string> address)
    : endpoint_{dbus::BusKind::system, std::move(address)} {}

ActionResult<dbus::DBusConnection*> SystemBus::connect() {
    // A connection the bus reports as closed, or whose state cannot be read, is dropped so that a
    // fresh one is opened below.
    if (connection_ && sd_bus_is_open(connection_->get()) <= 0) {
        connection_.reset();
    }
    if (!connection_) {
        auto opened = dbus::DBusConnection::open(endpoint_);
        if (!opened) {
            return std::unexpected(ActionError{ActionErrorKind::serviceUnavailable,
                                               "Cannot reach the system bus: " + opened.error().message()});
        }
        connection_.emplace(std::move(*opened));
    }
    return &*connection_;
}

// An unreachable service becomes serviceUnavailable with text such as Cannot reach logind:
// followed by the message. Any other named error becomes failed with text such as logind refused:
// followed by the message.
ActionError callFailure(const char* service, const dbus::DBusCallError& error) {
    // No error name: the call never got an answer (a timeout, a broken connection).
    const bool unreachable = error.meansServiceMissing() || error.name.empty();
    return {unreachable ? ActionErrorKind::serviceUnavailable : ActionErrorKind::failed,
            std::string(unreachable ? "Cannot reach " : "") + service + (unreachable ? ": " : " refused: ") +
                error.message};
}

} // namespace lumivane::daemon::actions
