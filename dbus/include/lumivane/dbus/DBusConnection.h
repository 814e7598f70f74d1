#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <systemd/sd-bus.h>
#include <variant>
#include <vector>

namespace lumivane::dbus {

enum class BusKind { session, system };

// Where a bus is reached. Without an address, the standard lookup applies:
// DBUS_SESSION_BUS_ADDRESS / DBUS_SYSTEM_BUS_ADDRESS, else the platform's usual socket.
struct DBusEndpoint {
    BusKind kind = BusKind::session;
    std::optional<std::string> address;
};

// A failed call: the D-Bus error name (empty for a local failure such as a timeout) and
// its message.
struct DBusCallError {
    std::string name;
    std::string message;

    // The peer is not on the bus or does not offer the method or object: the service is
    // simply not there, as opposed to a call it refused.
    bool meansServiceMissing() const;
};

// A reply message, released when dropped. Read it with sd_bus_message_read*.
class DBusReply {
public:
    explicit DBusReply(sd_bus_message* message) : message_(message, &sd_bus_message_unref) {}
    sd_bus_message* get() const { return message_.get(); }

private:
    std::unique_ptr<sd_bus_message, sd_bus_message* (*)(sd_bus_message*)> message_;
};

// A property's value as read: booleans, integers of every width (as signed 64 bits), doubles,
// and strings, object paths and signatures (as text); or a struct of those, such as logind's
// (uo) and (so) pairs.
using DBusBasicValue = std::variant<bool, std::int64_t, double, std::string>;
using DBusValue = std::variant<bool, std::int64_t, double, std::string, std::vector<DBusBasicValue>>;

// The properties of one interface of an object, by name. Values of other types (arrays,
// dictionaries, nested structs) are left out.
class DBusProperties {
public:
    std::map<std::string, DBusValue> values;

    // None when the property is missing or of another type.
    std::optional<bool> boolean(const std::string& name) const { return get<bool>(name); }
    std::optional<std::int64_t> integer(const std::string& name) const { return get<std::int64_t>(name); }
    std::optional<double> number(const std::string& name) const { return get<double>(name); }
    std::optional<std::string> text(const std::string& name) const { return get<std::string>(name); }
    std::optional<std::vector<DBusBasicValue>> fields(const std::string& name) const {
        return get<std::vector<DBusBasicValue>>(name);
    }

private:
    template <typename Value> std::optional<Value> get(const std::string& name) const {
        const auto found = values.find(name);
        if (found == values.end() || !std::holds_alternative<Value>(found->second)) {
            return std::nullopt;
        }
        return std::get<Value>(found->second);
    }
};

// One client connection. Every call is bounded by the connection's call timeout, so a
// peer that never answers cannot hang the tool.
class DBusConnection {
public:
    static constexpr std::chrono::seconds defaultCallTimeout{5};

    static std::expected<DBusConnection, std::error_code>
    open(const DBusEndpoint& endpoint, std::chrono::microseconds callTimeout = defaultCallTimeout);

    // `types` and `arguments` as sd_bus_message_append takes them.
    template <typename... Arguments>
    std::expected<DBusReply, DBusCallError> call(const char* destination, const char* path,
                                                 const char* interface, const char* member, const char* types,
                                                 Arguments... arguments) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(bus_.get(), destination, path, interface, member, &error,
                                              &reply, types, arguments...);
        return finishCall(result, error, reply);
    }

    std::expected<bool, DBusCallError> booleanProperty(const char* destination, const char* path,
                                                       const char* interface, const char* name);
    std::expected<std::string, DBusCallError> stringProperty(const char* destination, const char* path,
                                                             const char* interface, const char* name);
    // A property that is an array of strings (as).
    std::expected<std::vector<std::string>, DBusCallError>
    stringsProperty(const char* destination, const char* path, const char* interface, const char* name);
    // One property, or all of an interface's in one round trip (GetAll).
    std::expected<DBusValue, DBusCallError> property(const char* destination, const char* path,
                                                     const char* interface, const char* name);
    std::expected<DBusProperties, DBusCallError> allProperties(const char* destination, const char* path,
                                                               const char* interface);

    sd_bus* get() const { return bus_.get(); }

private:
    explicit DBusConnection(sd_bus* bus) : bus_(bus, &sd_bus_flush_close_unref) {}
    static std::expected<DBusReply, DBusCallError> finishCall(int result, sd_bus_error& error,
                                                              sd_bus_message* reply);

    std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> bus_;
};

// "session" or "system", for messages.
const char* busKindName(BusKind kind);

// A connection opened on first use and kept; several ways share one. When the bus cannot
// be reached it writes "Failed to connect to the <kind> bus: <reason>" once and answers
// null from then on.
class LazyBusConnection {
public:
    LazyBusConnection(DBusEndpoint endpoint, std::ostream& errors);
    DBusConnection* connection();

private:
    DBusEndpoint endpoint_;
    std::ostream& errors_;
    bool tried_ = false;
    std::optional<DBusConnection> connection_;
};

} // namespace lumivane::dbus
