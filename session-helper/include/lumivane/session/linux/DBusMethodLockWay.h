#pragma once

#include "lumivane/dbus/DBusConnection.h"
#include "lumivane/session/ScreenLockWay.h"

#include <memory>
#include <string>

namespace lumivane::session {

// Locks by calling a screen saver's argument-less Lock method. Not available when the
// service is not on the bus; any other error counts as status 1.
class DBusMethodLockWay : public ScreenLockWay {
public:
    struct Target {
        std::string service;
        std::string path;
        std::string interface;
    };

    DBusMethodLockWay(std::shared_ptr<dbus::LazyBusConnection> bus, Target target);
    std::optional<std::int32_t> attempt() override;

private:
    std::shared_ptr<dbus::LazyBusConnection> bus_;
    Target target_;
};

} // namespace lumivane::session
