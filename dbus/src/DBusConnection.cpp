/*
 * Implements the sd-bus client wrapper: it opens connections, turns a call's outcome into a reply
 * or an error, and reads properties through org.freedesktop.DBus.Properties. The anonymous helpers
 * decode a variant into a DBusValue, either one basic type or a flat struct of basic types.
 * Anything else is skipped, so the reader stays in step with the message. property and
 * allProperties use those helpers, while the typed getters read one expected type directly.
 * LazyBusConnection opens the bus on the first request and remembers a failure, so it is reported
 * once.
 */
#include "lumivane/dbus/DBusConnection.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace lumivane::dbus {

namespace {

// sd-bus returns negative errno values, hence the negation; the empty name marks a local failure.
DBusCallError readError(int result) {
    return {"", std::strerror(-result)};
}

using BasicRead = std::expected<std::optional<DBusBasicValue>, int>;

// Reads the value as the C type sd-bus writes for it and converts it to the stored type. Strings
// are copied, because the pointer sd-bus gives points into the message.
template <typename Raw, typename Value = Raw> BasicRead readAs(sd_bus_message* message, char type) {
    Raw raw{};
    const int result = sd_bus_message_read_basic(message, type, &raw);
    if (result < 0) {
        return std::unexpected(result);
    }
    if constexpr (std::is_same_v<Raw, const char*>) {
        return DBusBasicValue(std::string(raw));
    } else {
        return DBusBasicValue(static_cast<Value>(raw));
    }
}

// Reads one basic value at the message's position, of the D-Bus type `type`; none (after
// skipping it) for a type that has no DBusBasicValue.
BasicRead readBasic(sd_bus_message* message, char type) {
    switch (type) {
    case 'b':
        // sd-bus reads a boolean into an int, so it is read as an int and converted to bool.
        return readAs<int, bool>(message, type);
    case 'y':
        // Every integer width is widened to int64_t, so callers read them all through integer().
        return readAs<std::uint8_t, std::int64_t>(message, type);
    case 'n':
        return readAs<std::int16_t, std::int64_t>(message, type);
    case 'q':
        return readAs<std::uint16_t, std::int64_t>(message, type);
    case 'i':
        return readAs<std::int32_t, std::int64_t>(message, type);
    case 'u':
        return readAs<std::uint32_t, std::int64_t>(message, type);
    case 'x':
        return readAs<std::int64_t>(message, type);
    case 't':
        return readAs<std::uint64_t, std::int64_t>(message, type);
    case 'd':
        return readAs<double>(message, type);
    case 's':
    case 'o':
    case 'g':
        return readAs<const char*>(message, type);
    default: {
        // Any other type is skipped by a one-character signature, so the next read starts in the
        // right place. A failed skip is an error; a successful one gives an empty result.
        const char signature[2] = {type, '\0'};
        const int result = sd_bus_message_skip(message, signature);
        return result < 0 ? BasicRead(std::unexpected(result)) : BasicRead();
    }
    }
}

// Reads the variant at the message's position; none (after skipping it) when its type has
// no DBusValue.
std::expected<std::optional<DBusValue>, int> readVariant(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    // Peeks first, so the contained signature is known before entering; anything at this position
    // but a variant is reported as EBADMSG.
    int result = sd_bus_message_peek_type(message, &type, &contents);
    if (result < 0) {
        return std::unexpected(result);
    }
    if (type != 'v' || contents == nullptr) {
        return std::unexpected(-EBADMSG);
    }
    const std::string signature = contents;
    if ((result = sd_bus_message_enter_container(message, 'v', contents)) < 0) {
        return std::unexpected(result);
    }
    std::optional<DBusValue> value;
    // A one-character signature is a basic type; for example, "u" holding 1000 gives the int64
    // 1000.
    if (signature.size() == 1) {
        auto basic = readBasic(message, signature[0]);
        if (!basic) {
            return std::unexpected(basic.error());
        }
        if (*basic) {
            value = std::visit([](auto&& inner) { return DBusValue(std::move(inner)); }, std::move(**basic));
        }
    } else if (signature.size() > 2 && signature.front() == '(' && signature.back() == ')' &&
               signature.find_first_of("({a", 1) == std::string::npos) {
        // Only a struct whose fields are all basic is read: "(so)" yields the field types "so". A
        // signature with an inner struct, dict entry or array, such as "(sa(ss))", goes to the
        // skip branch instead.
        const std::string fieldTypes = signature.substr(1, signature.size() - 2);
        if ((result = sd_bus_message_enter_container(message, 'r', fieldTypes.c_str())) < 0) {
            return std::unexpected(result);
        }
        std::vector<DBusBasicValue> fields;
        for (const char fieldType : fieldTypes) {
            auto field = readBasic(message, fieldType);
            if (!field) {
                return std::unexpected(field.error());
            }
            if (*field) {
                fields.push_back(std::move(**field));
            }
        }
        if ((result = sd_bus_message_exit_container(message)) < 0) {
            return std::unexpected(result);
        }
        // If any field had a type readBasic skips, such as a variant inside the struct, the count
        // falls short and the whole struct is left out.
        if (fields.size() == fieldTypes.size()) {
            value = std::move(fields);
        }
    } else if ((result = sd_bus_message_skip(message, signature.c_str())) < 0) {
        return std::unexpected(result);
    }
    // The variant is left in every readable case, so the caller's next read, such as the next dict
    // entry in GetAll, starts after it.
    if ((result = sd_bus_message_exit_container(message)) < 0) {
        return std::unexpected(result);
    }
    return value;
}

} // namespace

// A fixed list of standard D-Bus error names; a local failure has an empty name and never matches.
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

std::expected<DBusConnection, std::error_code> DBusConnection::open(const DBusEndpoint& endpoint,
                                                                    std::chrono::microseconds callTimeout) {
    sd_bus* bus = nullptr;
    int result = 0;
    // An explicit address needs a hand-built bus. The steps run in order, address, client mode,
    // then start, since sd_bus_start connects with the settings made before it.
    if (endpoint.address) {
        result = sd_bus_new(&bus);
        if (result >= 0) {
            // owner takes the bus at once, so any failing step below releases it when owner goes
            // out of scope.
            DBusConnection owner(bus);
            if ((result = sd_bus_set_address(bus, endpoint.address->c_str())) >= 0 &&
                (result = sd_bus_set_bus_client(bus, 1)) >= 0 && (result = sd_bus_start(bus)) >= 0) {
                // The timeout is passed in microseconds, so the five-second default is 5000000.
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
    // Turns the negative result into a positive errno, so -ENOENT becomes the system error ENOENT.
    return std::unexpected(std::error_code(-result, std::system_category()));
}

std::expected<DBusReply, DBusCallError> DBusConnection::finishCall(int result, sd_bus_error& error,
                                                                   sd_bus_message* reply) {
    // The error struct is freed on both paths; on success the reply passes to DBusReply, which
    // unrefs it when dropped.
    if (result >= 0) {
        sd_bus_error_free(&error);
        return DBusReply(reply);
    }
    DBusCallError failure;
    // A remote error gives a name and a message, with the name standing in when the message is
    // null. A local failure has only the return code, which supplies the message and leaves the
    // name empty.
    if (sd_bus_error_is_set(&error)) {
        failure.name = error.name;
        failure.message = error.message != nullptr ? error.message : error.name;
    } else {
        failure.message = std::strerror(-result);
    }
    sd_bus_error_free(&error);
    // The reply is released on failure too; sd_bus_message_unref accepts null.
    sd_bus_message_unref(reply);
    return std::unexpected(std::move(failure));
}

std::expected<bool, DBusCallError> DBusConnection::booleanProperty(const char* destination, const char* path,
                                                                   const char* interface, const char* name) {
    // Get wraps the value in a variant, so it is read as "v" holding "b"; a property of another
    // type fails the read and gives its errno text.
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
    const int result = sd_bus_message_read(reply->get(), "v", "s", &value);
    if (result < 0) {
        return std::unexpected(DBusCallError{"", std::strerror(-result)});
    }
    // Copied, because the pointer refers to the reply that is freed on return.
    return std::string(value);
}

std::expected<std::vector<std::string>, DBusCallError>
DBusConnection::stringsProperty(const char* destination, const char* path, const char* interface,
                                const char* name) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get", "ss", interface, name);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    char** values = nullptr;
    int result = sd_bus_message_enter_container(reply->get(), 'v', "as");
    if (result > 0) {
        result = sd_bus_message_read_strv(reply->get(), &values);
    }
    if (result < 0) {
        return std::unexpected(DBusCallError{"", std::strerror(-result)});
    }
    std::vector<std::string> strings;
    // read_strv allocates both the array and each string; they are freed here after copying.
    for (char** value = values; value != nullptr && *value != nullptr; ++value) {
        strings.emplace_back(*value);
        std::free(*value);
    }
    std::free(values);
    return strings;
}

std::expected<DBusValue, DBusCallError> DBusConnection::property(const char* destination, const char* path,
                                                                 const char* interface, const char* name) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get", "ss", interface, name);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // A type readVariant cannot represent becomes an error naming the property, rather than an
    // empty value.
    auto value = readVariant(reply->get());
    if (!value) {
        return std::unexpected(readError(value.error()));
    }
    if (!*value) {
        return std::unexpected(
            DBusCallError{"", std::string("property ") + name + " has a type not read here"});
    }
    return std::move(**value);
}

std::expected<DBusProperties, DBusCallError>
DBusConnection::allProperties(const char* destination, const char* path, const char* interface) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "GetAll", "s", interface);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    sd_bus_message* message = reply->get();
    // GetAll answers with an array of {sv} entries. Each entry is entered, its name is read, its
    // value is decoded by readVariant, and then the entry is exited.
    int result = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (result < 0) {
        return std::unexpected(readError(result));
    }
    DBusProperties properties;
    // enter_container returns 0 at the end of the array, which ends the loop; a negative result
    // also ends it and is reported below.
    while ((result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((result = sd_bus_message_read(message, "s", &name)) < 0) {
            return std::unexpected(readError(result));
        }
        const std::string key = name;
        auto value = readVariant(message);
        if (!value) {
            return std::unexpected(readError(value.error()));
        }
        // Properties of unreadable types are left out rather than failing the call; a repeated
        // name keeps its last value.
        if (*value) {
            properties.values.insert_or_assign(key, std::move(**value));
        }
        if ((result = sd_bus_message_exit_container(message)) < 0) {
            return std::unexpected(readError(result));
        }
    }
    if (result < 0 || (result = sd_bus_message_exit_container(message)) < 0) {
        return std::unexpected(readError(result));
    }
    return properties;
}

const char* busKindName(BusKind kind) {
    return kind == BusKind::session ? "session" : "system";
}

LazyBusConnection::LazyBusConnection(DBusEndpoint endpoint, std::ostream& errors)
    : endpoint_(std::move(endpoint)), errors_(errors) {}

DBusConnection* LazyBusConnection::connection() {
    // Only the first call tries to connect; after a failure, later calls return null without
    // retrying or writing again.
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
    // The pointer stays valid for the object's life, since connection_ is set at most once and
    // never reset.
    return connection_ ? &*connection_ : nullptr;
}

} // namespace lumivane::dbus
