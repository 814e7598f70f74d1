#include "lumivane/privileged/PolkitCallerAuthorizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace lumivane::privileged {

namespace {

constexpr const char* polkitService = "org.freedesktop.PolicyKit1";
constexpr const char* polkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* polkitInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask the user.
constexpr std::uint32_t allowUserInteraction = 1;
// How long one wait on the bus lasts before the stop request is looked at again.
constexpr int stopCheckIntervalMilliseconds = 200;
// How long a cancellation may take to reach polkit before the bus is closed anyway.
constexpr std::uint64_t cancellationTimeoutMicroseconds = 1'000'000;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageReleaser {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotReleaser {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

AuthorizationRefusal refused() {
    return {"Not authorized to manage Lumivane Server."};
}

// polkit would let the caller in after authenticating, but no authentication agent of the
// caller's session is there to ask (none runs, or the session has none).
AuthorizationRefusal noAuthenticationAgent() {
    return {"Not authorized: authentication is required to manage Lumivane Server, but no polkit "
            "authentication agent is available to ask for it."};
}

AuthorizationRefusal checkFailed(std::string_view why) {
    return {"Not authorized: the caller's authorization could not be checked (" + std::string(why) + ")."};
}

std::string busErrorText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

// An id no other check of this process has had, for polkit to cancel this one by.
std::string newCancellationId() {
    static std::atomic<std::uint64_t> checks{0};
    return "lvs-privileged-helper-" + std::to_string(::getpid()) + "-" + std::to_string(++checks);
}

// The answer to the pending call, filled in by the reply handler.
struct PendingCheck {
    bool answered = false;
    bool authorized = false;
    bool challenge = false; // not authorized, but would be after authentication
    std::string failure;    // set when the call failed
};

int receiveAnswer(sd_bus_message* reply, void* userData, sd_bus_error*) {
    auto& pending = *static_cast<PendingCheck*>(userData);
    pending.answered = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        pending.failure = error->message != nullptr ? error->message : error->name;
        return 0;
    }
    int isAuthorized = 0;
    int isChallenge = 0;
    int read = sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, "bba{ss}");
    if (read > 0) {
        read = sd_bus_message_read(reply, "bb", &isAuthorized, &isChallenge);
    }
    if (read <= 0) {
        pending.failure = "unreadable answer from polkit";
        return 0;
    }
    pending.authorized = isAuthorized != 0;
    pending.challenge = isChallenge != 0;
    return 0;
}

// The unix-process subject of the caller. The pidfd goes only where the connection can pass
// descriptors; polkit then has the pid, start time and uid to go by.
int appendSubject(sd_bus* bus, sd_bus_message* call, const PeerCredentials& caller) {
    const bool withHandle = caller.processHandle && sd_bus_can_send(bus, SD_BUS_TYPE_UNIX_FD) > 0;
    int made = sd_bus_message_open_container(call, SD_BUS_TYPE_STRUCT, "sa{sv}");
    if (made >= 0) {
        made = sd_bus_message_append(call, "s", "unix-process");
    }
    if (made >= 0) {
        made = sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "{sv}");
    }
    if (made >= 0 && withHandle) {
        made = sd_bus_message_append(call, "{sv}", "pidfd", "h", caller.processHandle->get());
    }
    if (made >= 0) {
        made = sd_bus_message_append(call, "{sv}{sv}{sv}", "pid", "u", static_cast<std::uint32_t>(caller.pid),
                                     "start-time", "t", *caller.startTime, "uid", "i",
                                     static_cast<std::int32_t>(caller.uid));
    }
    if (made >= 0) {
        made = sd_bus_message_close_container(call);
    }
    if (made >= 0) {
        made = sd_bus_message_close_container(call);
    }
    return made;
}

std::string_view actionOf(AuthorizationQuestion::Action action) {
    switch (action) {
    case AuthorizationQuestion::Action::installFromUsersBundle:
        return PrivilegedHelperIdentifiers::usersBundleInstallAction;
    case AuthorizationQuestion::Action::manage:
        break;
    }
    return PrivilegedHelperIdentifiers::authorizationAction;
}

// The details polkit substitutes into the action's message. polkit takes details from a
// caller running as root, as the helper does.
int appendDetails(sd_bus_message* call, const std::map<std::string, std::string>& details) {
    int made = sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "{ss}");
    for (const auto& [name, value] : details) {
        if (made >= 0) {
            made = sd_bus_message_append(call, "{ss}", name.c_str(), value.c_str());
        }
    }
    if (made >= 0) {
        made = sd_bus_message_close_container(call);
    }
    return made;
}

// Tells polkit to drop the check (and close any prompt it shows for it). Best effort.
void cancelCheck(sd_bus* bus, const std::string& cancellationId) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, polkitService, polkitPath, polkitInterface,
                                       "CancelCheckAuthorization") < 0) {
        return;
    }
    const std::unique_ptr<sd_bus_message, MessageReleaser> owned(call);
    if (sd_bus_message_append(call, "s", cancellationId.c_str()) >= 0) {
        sd_bus_call(bus, call, cancellationTimeoutMicroseconds, nullptr, nullptr);
    }
}

// Milliseconds until the bus's own next deadline, at most `limit`.
int busWaitMilliseconds(sd_bus* bus, int limit) {
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus, &deadline) <= 0 || deadline == UINT64_MAX) {
        return limit;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto nowMicroseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
    if (deadline <= nowMicroseconds) {
        return 0;
    }
    return static_cast<int>(std::min<std::uint64_t>((deadline - nowMicroseconds + 999) / 1000,
                                                    static_cast<std::uint64_t>(limit)));
}

} // namespace

PolkitCallerAuthorizer::PolkitCallerAuthorizer(std::chrono::microseconds timeout) : timeout_(timeout) {}

std::expected<void, AuthorizationRefusal>
PolkitCallerAuthorizer::authorize(const PeerCredentials& caller, const AuthorizationQuestion& question,
                                  int connection, std::stop_token stop) const {
    if (auto connected = confirmStillConnected(caller); !connected) {
        return std::unexpected(checkFailed(connected.error()));
    }
    sd_bus* rawBus = nullptr;
    if (const int opened = sd_bus_open_system(&rawBus); opened < 0) {
        return std::unexpected(checkFailed("system bus: " + busErrorText(opened)));
    }
    std::unique_ptr<sd_bus, BusCloser> bus(rawBus);

    sd_bus_message* rawCall = nullptr;
    int made = sd_bus_message_new_method_call(bus.get(), &rawCall, polkitService, polkitPath, polkitInterface,
                                              "CheckAuthorization");
    std::unique_ptr<sd_bus_message, MessageReleaser> call(rawCall);
    const std::string cancellationId = newCancellationId();
    // CheckAuthorization(subject (sa{sv}), action_id s, details a{ss}, flags u, cancellation_id s)
    if (made >= 0) {
        made = appendSubject(bus.get(), call.get(), caller);
    }
    if (made >= 0) {
        made = sd_bus_message_append(call.get(), "s", std::string(actionOf(question.action)).c_str());
    }
    if (made >= 0) {
        made = appendDetails(call.get(), question.details);
    }
    if (made >= 0) {
        made = sd_bus_message_append(call.get(), "us", allowUserInteraction, cancellationId.c_str());
    }
    if (made < 0) {
        return std::unexpected(checkFailed("request: " + busErrorText(made)));
    }

    PendingCheck pending;
    sd_bus_slot* rawSlot = nullptr;
    if (const int sent = sd_bus_call_async(bus.get(), &rawSlot, call.get(), receiveAnswer, &pending,
                                           static_cast<std::uint64_t>(timeout_.count()));
        sent < 0) {
        return std::unexpected(checkFailed("polkit: " + busErrorText(sent)));
    }
    // Released before the bus: a released slot cancels the call without running the handler.
    std::unique_ptr<sd_bus_slot, SlotReleaser> slot(rawSlot);

    while (!pending.answered) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) {
            return std::unexpected(checkFailed("system bus: " + busErrorText(processed)));
        }
        if (processed > 0) {
            continue;
        }
        if (stop.stop_requested()) {
            slot.reset();
            cancelCheck(bus.get(), cancellationId);
            return std::unexpected(checkFailed("the helper is stopping"));
        }
        // The client's socket is watched for nothing but its end: a request it has already
        // sent after this one must not count as a hang-up.
        const int busEvents = sd_bus_get_events(bus.get());
        if (busEvents < 0) {
            return std::unexpected(checkFailed("system bus: " + busErrorText(busEvents)));
        }
        std::array<pollfd, 2> watched{
            {{sd_bus_get_fd(bus.get()), static_cast<short>(busEvents), 0}, {connection, 0, 0}}};
        const int ready = ::poll(watched.data(), connection >= 0 ? 2 : 1,
                                 busWaitMilliseconds(bus.get(), stopCheckIntervalMilliseconds));
        if (ready < 0 && errno != EINTR) {
            return std::unexpected(checkFailed(std::string("poll: ") + std::strerror(errno)));
        }
        if (connection >= 0 && (watched[1].revents & (POLLHUP | POLLERR)) != 0) {
            slot.reset();
            cancelCheck(bus.get(), cancellationId);
            return std::unexpected(checkFailed("the client hung up"));
        }
    }
    if (!pending.failure.empty()) {
        return std::unexpected(checkFailed(pending.failure));
    }
    if (!pending.authorized) {
        return std::unexpected(pending.challenge ? noAuthenticationAgent() : refused());
    }
    // Polkit may have looked the caller up by its pid: only if the caller lives still was it
    // the caller that polkit judged.
    if (auto connected = confirmStillConnected(caller); !connected) {
        return std::unexpected(checkFailed(connected.error()));
    }
    return {};
}

} // namespace lumivane::privileged
