/*
 * Thin layer over sd-bus. It opens the session or system bus, or an explicit address, and turns
 * call results into std::expected values that carry a DBusCallError. Property reads go through
 * org.freedesktop.DBus.Properties.Get. LazyBusConnection defers opening until first use and tries
 * at most once. meansServiceMissing lets callers tell "nothing answers there" from a real refusal.
 */
#include "lumivane/session/linux/DBusConnection.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lumivane::session {

// These names mean the service, object, interface or method is absent or unsupported, as opposed
// to a call that reached an implementation and failed. Callers treat them as a cue to try
// something else. The match is exact, so a failure with an empty name, such as a local read error,
// never counts as missing.
bool DBusCallError::meansServiceMissing() const {
    constexpr std::array<std::string_view, 6> missing{
        "org.freedesktop.DBus.Error.ServiceUnknown",   "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownMethod",    "org.freedesktop.DBus.Error.UnknownObject",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.NotSupported",
    };
    for (const auto candidate : missing) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

// With an explicit address, the bus is built step by step: set the address, mark it as a bus
// client, then start it. A failing step leaves result negative. Without an address, the default
// user or system bus is opened. owner is made right after creation, so the bus already belongs to
// a DBusConnection if a later step fails. The call timeout is given in microseconds.
std::expected<DBusConnection, std::error_code> DBusConnection::open(const DBusEndpoint& endpoint,
                                                                    std::chrono::microseconds callTimeout) {
    sd_bus* bus = nullptr;
    int result = 0;
    if (endpoint.address) {
        result = sd_bus_new(&bus);
        if (result >= 0) {
            DBusConnection owner(bus);
            if ((result = sd_bus_set_address(bus, endpoint.address->c_str())) >= 0 &&
                (result = sd_bus_set_bus_client(bus, 1)) >= 0 && (result = sd_bus_start(bus)) >= 0) {
                sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(callTimeout.count()));
                return owner;
            }
        }
    } else {
        result = endpoint.kind == BusKind::session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
        if (result >= 0) {
            DBusConnection owner(bus);
            sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(callTimeout.count()));
            return owner;
        }
    }
    // sd-bus returns negative errno values, so negating gives the system error number; -ENOENT,
    // for example, becomes ENOENT.
    return std::unexpected(std::error_code(-result, std::system_category()));
}

// On success the error is freed and the reply goes to DBusReply. On failure the reply is
// unreferenced. The error's name is kept, and its message falls back to the name. When sd-bus set
// no error at all, the name stays empty and the message is strerror of the negated result.
std::expected<DBusReply, DBusCallError> DBusConnection::finishCall(int result, sd_bus_error& error,
                                                                   sd_bus_message* reply) {
    if (result >= 0) {
        sd_bus_error_free(&error);
        return DBusReply(reply);
    }
    DBusCallError failure;
    if (sd_bus_error_is_set(&error)) {
        failure.name = error.name;
        failure.message = error.message != nullptr ? error.message : error.name;
    } else {
        failure.message = std::strerror(-result);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return std::unexpected(std::move(failure));
}

// Calls Get with the interface and property name, then reads the variant as a D-Bus boolean into
// an int, so any non-zero value is true. A variant of another type fails the read and gives an
// error with an empty name.
std::expected<bool, DBusCallError> DBusConnection::booleanProperty(const char* destination, const char* path,
                                                                   const char* interface, const char* name) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get", "ss", interface, name);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    int value = 0;
    const int result = sd_bus_message_read(reply->get(), "v", "b", &value);
    if (result < 0) {
        return std::unexpected(DBusCallError{"", std::strerror(-result)});
    }
    return value != 0;
}

std::expected<std::string, DBusCallError> DBusConnection::stringProperty(const char* destination,
                                                                         const char* path,
                                                                         const char* interface,
                                                                         const char* name) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get", "ss", interface, name);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    const char* value = nullptr;
    // The string points into the reply, so it is copied into std::string before the reply is
    // released.
    const int result = sd_bus_message_read(reply->get(), "v", "s", &value);
    if (result < 0) {
        return std::unexpected(DBusCallError{"", std::strerror(-result)});
    }
    return std::string(value);
}

const char* busKindName(BusKind kind) {
    return kind == BusKind::session ? "session" : "system";
}

LazyBusConnection::LazyBusConnection(DBusEndpoint endpoint, std::ostream& errors)
    : endpoint_(std::move(endpoint)), errors_(errors) {}

// tried_ is set before the attempt, so a failure is reported once. Every later call returns
// nullptr without retrying. On success the returned pointer stays valid for as long as this object
// lives.
DBusConnection* LazyBusConnection::connection() {
    if (!tried_) {
        tried_ = true;
        if (auto opened = DBusConnection::open(endpoint_)) {
            connection_.emplace(std::move(*opened));
        } else {
            // sd-bus answers ENOMEDIUM when the environment names no bus at all.
            const std::string reason = opened.error().value() == ENOMEDIUM
                                           ? std::string("no bus address in the environment")
                                           : opened.error().message();
            errors_ << "Failed to connect to the " << busKindName(endpoint_.kind) << " bus: " << reason
                    << '\n'
                    << std::flush;
        }
    }
    return connection_ ? &*connection_ : nullptr;
}

} // namespace lumivane::session
