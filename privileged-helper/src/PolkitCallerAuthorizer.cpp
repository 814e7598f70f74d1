#include "lumivane/privileged/PolkitCallerAuthorizer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <systemd/sd-bus.h>

namespace lumivane::privileged {

namespace {

constexpr const char* polkitService = "org.freedesktop.PolicyKit1";
constexpr const char* polkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* polkitInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask the user.
constexpr std::uint32_t allowUserInteraction = 1;
// How long one wait on the bus lasts before the stop request is looked at again.
constexpr std::uint64_t stopCheckIntervalMicroseconds = 200'000;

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

} // namespace

PolkitCallerAuthorizer::PolkitCallerAuthorizer(std::string action, std::chrono::microseconds timeout)
    : action_(std::move(action)), timeout_(timeout) {}

std::expected<void, AuthorizationRefusal> PolkitCallerAuthorizer::authorize(const PeerCredentials& caller,
                                                                            std::stop_token stop) const {
    if (!caller.startTime) {
        return std::unexpected(checkFailed("the calling process has ended"));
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
    if (made >= 0) {
        // CheckAuthorization(subject (sa{sv}), action_id s, details a{ss}, flags u, cancellation_id s)
        made = sd_bus_message_append(call.get(), "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u",
                                     static_cast<std::uint32_t>(caller.pid), "start-time", "t",
                                     *caller.startTime, "uid", "i", static_cast<std::int32_t>(caller.uid),
                                     action_.c_str(), 0, allowUserInteraction, "");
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
        if (stop.stop_requested()) {
            return std::unexpected(checkFailed("the helper is stopping"));
        }
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) {
            return std::unexpected(checkFailed("system bus: " + busErrorText(processed)));
        }
        if (processed > 0) {
            continue;
        }
        if (const int waited = sd_bus_wait(bus.get(), stopCheckIntervalMicroseconds);
            waited < 0 && waited != -EINTR) {
            return std::unexpected(checkFailed("system bus: " + busErrorText(waited)));
        }
    }
    if (!pending.failure.empty()) {
        return std::unexpected(checkFailed(pending.failure));
    }
    if (!pending.authorized) {
        return std::unexpected(pending.challenge ? noAuthenticationAgent() : refused());
    }
    return {};
}

} // namespace lumivane::privileged
