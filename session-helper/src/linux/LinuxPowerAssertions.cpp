#include "lumivane/session/linux/LinuxPowerAssertions.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace lumivane::session {

namespace {
constexpr const char* screenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";
const std::string holderName(powerAssertionName);
} // namespace

LinuxPowerAssertions::LinuxPowerAssertions(const LinuxPowerAssertionSettings& settings, std::ostream& errors)
    : sessionBus_(settings.sessionBus, errors), systemBus_(settings.systemBus, errors), errors_(errors) {}

LinuxPowerAssertions::~LinuxPowerAssertions() {
    // Closing the connections and the descriptor drops whatever is still held.
    if (idleInhibitor_ >= 0) {
        ::close(idleInhibitor_);
    }
}

bool LinuxPowerAssertions::create(PowerAssertionType type) {
    return type == PowerAssertionType::preventUserIdleDisplaySleep ? inhibitScreenSaver() : inhibitIdle();
}

void LinuxPowerAssertions::release(PowerAssertionType type) {
    if (type == PowerAssertionType::preventUserIdleDisplaySleep) {
        if (screenSaverCookie_) {
            if (dbus::DBusConnection* bus = sessionBus_.connection()) {
                // A screen saver that refuses lets the hold go when our connection closes.
                (void)bus->call(screenSaverService, screenSaverPath, screenSaverInterface, "UnInhibit", "u",
                                *screenSaverCookie_);
            }
            screenSaverCookie_.reset();
        }
        return;
    }
    if (idleInhibitor_ >= 0) {
        ::close(idleInhibitor_);
        idleInhibitor_ = -1;
    }
}

bool LinuxPowerAssertions::inhibitScreenSaver() {
    dbus::DBusConnection* bus = sessionBus_.connection();
    if (bus == nullptr) {
        return false;
    }
    const auto reply = bus->call(screenSaverService, screenSaverPath, screenSaverInterface, "Inhibit", "ss",
                                 holderName.c_str(), keepAwakeReason);
    if (!reply) {
        if (reply.error().meansServiceMissing()) {
            // The session has no screen saver at all (a login screen, a bare window manager):
            // nothing there blanks the display for idleness, and logind's idle hold alone keeps
            // the machine awake. A screen saver that is there and refuses is a failure.
            return true;
        }
        errors_ << "org.freedesktop.ScreenSaver.Inhibit failed: " << reply.error().message << '\n'
                << std::flush;
        return false;
    }
    std::uint32_t cookie = 0;
    if (const int result = sd_bus_message_read(reply->get(), "u", &cookie); result < 0) {
        errors_ << "org.freedesktop.ScreenSaver.Inhibit failed: " << std::strerror(-result) << '\n'
                << std::flush;
        return false;
    }
    screenSaverCookie_ = cookie;
    return true;
}

bool LinuxPowerAssertions::inhibitIdle() {
    dbus::DBusConnection* bus = systemBus_.connection();
    if (bus == nullptr) {
        return false;
    }
    const auto reply =
        bus->call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                  "Inhibit", "ssss", "idle", holderName.c_str(), keepAwakeReason, "block");
    if (!reply) {
        errors_ << "org.freedesktop.login1.Manager.Inhibit failed: " << reply.error().message << '\n'
                << std::flush;
        return false;
    }
    int descriptor = -1;
    int result = sd_bus_message_read(reply->get(), "h", &descriptor);
    // The reply owns the descriptor it carries; the hold lasts as long as our own copy.
    if (result >= 0 && (result = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3)) < 0) {
        result = -errno;
    }
    if (result < 0) {
        errors_ << "org.freedesktop.login1.Manager.Inhibit failed: " << std::strerror(-result) << '\n'
                << std::flush;
        return false;
    }
    idleInhibitor_ = result;
    return true;
}

} // namespace lumivane::session
