#pragma once

#include "lumivane/daemon/actions/ActionResult.h"
#include "lumivane/dbus/DBusConnection.h"

#include <mutex>
#include <optional>
#include <string>

namespace lumivane::daemon::actions {

// A connection to the system bus for one backend: opened on first use, opened again after it
// broke (the bus restarted), used by one caller at a time since sd-bus connections are not
// thread-safe.
class SystemBus {
public:
    // Without an address, the system's bus (DBUS_SYSTEM_BUS_ADDRESS, else its usual socket).
    explicit SystemBus(std::optional<std::string> address = std::nullopt);

    // Runs `use` with the connection and gives its result, an ActionResult; serviceUnavailable
    // when the bus cannot be reached.
    template <typename Use> auto with(Use&& use) -> decltype(use(std::declval<dbus::DBusConnection&>())) {
        std::lock_guard guard(lock);
        auto connection = connect();
        if (!connection) {
            return std::unexpected(connection.error());
        }
        return use(**connection);
    }

private:
    ActionResult<dbus::DBusConnection*> connect();

    dbus::DBusEndpoint endpoint_;
    std::mutex lock;
    std::optional<dbus::DBusConnection> connection_;
};

// The failure of a call to `service` ("logind", "UPower"): serviceUnavailable when the
// service is not on the bus or the bus did not answer, failed otherwise.
ActionError callFailure(const char* service, const dbus::DBusCallError& error);

} // namespace lumivane::daemon::actions
