#pragma once

#include "lumivane/daemon/actions/ActionResult.h"
#include "lumivane/daemon/actions/ActiveSession.h"
#include "lumivane/dbus/DBusConnection.h"
#include "lumivane/support/UniqueFd.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumivane::daemon::actions {

// Waits on a system bus connection of its own, on a thread of its own, for logind's
// SessionRemoved of one session, and then calls `ended` once. A session already gone when the
// watch starts is told at once. When the bus goes away the watch ends without a call.
class LogindSessionEndWatch final : public SessionEndWatch {
public:
    // Subscribed to the signal before it returns: a session removed afterwards is not missed.
    // Fails when the bus cannot be reached or refuses the subscription.
    static ActionResult<std::unique_ptr<LogindSessionEndWatch>>
    start(const dbus::DBusEndpoint& systemBus, std::string sessionId, std::function<void()> ended);

    LogindSessionEndWatch(const LogindSessionEndWatch&) = delete;
    LogindSessionEndWatch& operator=(const LogindSessionEndWatch&) = delete;
    // Stops the thread, after a call of `ended` in progress.
    ~LogindSessionEndWatch() override;

private:
    LogindSessionEndWatch(dbus::DBusConnection bus, support::UniqueFd wake, std::string sessionId,
                          std::function<void()> ended);
    static int sessionRemoved(sd_bus_message* message, void* self, sd_bus_error* error);
    void run();
    // Until the session is removed (true), the bus fails or the watch stops (false).
    bool waitForRemoval();

    dbus::DBusConnection bus_; // the thread's alone once it runs
    support::UniqueFd wake_;   // an eventfd: readable once the watch stops
    std::string sessionId_;
    std::function<void()> ended_;
    bool removed_ = false; // set by the signal's handler, on the thread
    std::thread thread_;
};

} // namespace lumivane::daemon::actions
