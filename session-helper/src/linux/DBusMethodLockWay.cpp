/*
 * Lock way that calls a no-argument Lock on one configured service, path and interface over a
 * shared, lazily opened bus. It gives 0 on success. It gives nullopt when there is no bus or the
 * target is missing, which lets the next way be tried. It gives 1 when the target answered with
 * any other error.
 */
#include "lumivane/session/linux/DBusMethodLockWay.h"

namespace lumivane::session {

DBusMethodLockWay::DBusMethodLockWay(std::shared_ptr<dbus::LazyBusConnection> bus, Target target)
    : bus_(std::move(bus)), target_(std::move(target)) {}

std::optional<std::int32_t> DBusMethodLockWay::attempt() {
    dbus::DBusConnection* bus = bus_->connection();
    if (bus == nullptr) {
        return std::nullopt;
    }
    const auto locked =
        bus->call(target_.service.c_str(), target_.path.c_str(), target_.interface.c_str(), "Lock", "");
    if (!locked) {
        return locked.error().meansServiceMissing() ? std::nullopt : std::optional<std::int32_t>(1);
    }
    return 0;
}

} // namespace lumivane::session
