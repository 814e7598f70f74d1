/*
 * Watches logind for the removal of one session and calls a callback once it is gone. start opens
 * a dedicated system-bus connection, subscribes to SessionRemoved and only then starts the watch
 * thread. The thread first checks whether the session has already ended, then loops over the bus
 * and an eventfd. The signal handler runs on that thread inside sd_bus_process and sets removed_,
 * which ends the loop. The destructor writes to the eventfd to stop the loop and joins the thread,
 * and the callback never runs in that case.
 */
#include "lumivane/daemon/linux/LogindSessionEndWatch.h"

#include "lumivane/daemon/linux/LogindSessionSource.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumivane::daemon::actions {

namespace {

// How long poll may wait for the bus: until sd-bus's next timeout, or without end.
int pollTimeoutMilliseconds(sd_bus* bus) {
    std::uint64_t due = 0;
    // sd_bus reports an absolute CLOCK_MONOTONIC time in microseconds. UINT64_MAX means no timeout
    // is due, which poll takes as -1, an endless wait.
    if (sd_bus_get_timeout(bus, &due) < 0 || due == std::numeric_limits<std::uint64_t>::max()) {
        return -1;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicroseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    if (due <= nowMicroseconds) {
        return 0;
    }
    // The wait is rounded up so poll does not return before the timeout and spin: 1500 µs ahead
    // gives (1500 + 999) / 1000 = 2 ms.
    const std::uint64_t milliseconds = (due - nowMicroseconds + 999) / 1000;
    return static_cast<int>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<int>::max()));
}

} // namespace

ActionResult<std::unique_ptr<LogindSessionEndWatch>>
LogindSessionEndWatch::start(const dbus::DBusEndpoint& systemBus, std::string sessionId,
                             std::function<void()> ended) {
    // The watch uses its own connection, so its thread is the only one that processes this
    // connection.
    auto bus = dbus::DBusConnection::open(systemBus);
    if (!bus) {
        return std::unexpected(ActionError{ActionErrorKind::serviceUnavailable,
                                           "Cannot reach the system bus: " + bus.error().message()});
    }
    // The eventfd is nonblocking and is polled next to the bus fd, so the destructor can wake the
    // thread from any wait.
    support::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        return std::unexpected(
            ActionError{ActionErrorKind::failed, std::string("eventfd: ") + std::strerror(errno)});
    }
    // The watch must exist before the match, because the match's userdata is this pointer.
    std::unique_ptr<LogindSessionEndWatch> watch(
        new LogindSessionEndWatch(std::move(*bus), std::move(wake), std::move(sessionId), std::move(ended)));
    // Only logind's own signal counts: the bus routes to this match what the owner of
    // logind's name sends, and nobody else's. The slot lives as long as the connection.
    const int subscribed =
        sd_bus_match_signal(watch->bus_.get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "SessionRemoved",
                            &LogindSessionEndWatch::sessionRemoved, watch.get());
    if (subscribed < 0) {
        // Returning here destroys the watch before any thread exists, so the destructor has
        // nothing to join.
        return std::unexpected(
            ActionError{ActionErrorKind::serviceUnavailable,
                        std::string("Cannot watch logind's sessions: ") + std::strerror(-subscribed)});
    }
    // The thread starts only after the subscription succeeds, so a removal signal cannot arrive
    // before the handler is installed.
    watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
    return watch;
}

LogindSessionEndWatch::LogindSessionEndWatch(dbus::DBusConnection bus, support::UniqueFd wake,
                                             std::string sessionId, std::function<void()> ended)
    : bus_(std::move(bus)), wake_(std::move(wake)), sessionId_(std::move(sessionId)),
      ended_(std::move(ended)) {}

LogindSessionEndWatch::~LogindSessionEndWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Adding 1 to the eventfd makes it readable, which waitForRemoval reads as the signal to
        // stop.
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
}

int LogindSessionEndWatch::sessionRemoved(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto& watch = *static_cast<LogindSessionEndWatch*>(self);
    const char* id = nullptr;
    const char* path = nullptr;
    // The signal carries the session id and its object path. Another session's removal, or a
    // message that cannot be read, is ignored.
    if (sd_bus_message_read(message, "so", &id, &path) >= 0 && watch.sessionId_ == id) {
        watch.removed_ = true;
    }
    // Returning 0 lets sd-bus go on with the message's other handlers.
    return 0;
}

void LogindSessionEndWatch::run() {
    // The session may have gone between being found and the subscription.
    if (logindSessionIsOver(bus_, sessionId_) || waitForRemoval()) {
        ended_();
    }
}

bool LogindSessionEndWatch::waitForRemoval() {
    sd_bus* bus = bus_.get();
    while (!removed_) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            return false;
        }
        if (processed > 0) {
            // Messages are drained without polling while sd_bus_process still finds work, so
            // removed_ is checked after each one.
            continue;
        }
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            return false;
        }
        std::array<pollfd, 2> watched{
            {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake_.get(), POLLIN, 0}}};
        // An interrupted poll loops back instead of ending the watch. Any other poll failure ends
        // it without the callback.
        if (::poll(watched.data(), watched.size(), pollTimeoutMilliseconds(bus)) < 0 && errno != EINTR) {
            return false;
        }
        // A readable eventfd means the destructor asked the thread to stop.
        if ((watched[1].revents & POLLIN) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace lumivane::daemon::actions
