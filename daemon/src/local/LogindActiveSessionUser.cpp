#include "LogindActiveSessionUser.h"

#include <memory>
#include <systemd/sd-bus.h>

namespace lumivane::daemon::local {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* seatPath = "/org/freedesktop/login1/seat/seat0";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

Bus openBus(const std::optional<std::string>& address) {
    sd_bus* bus = nullptr;
    if (!address) {
        return sd_bus_open_system(&bus) >= 0 ? Bus(bus) : nullptr;
    }
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    Bus owned(bus);
    if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        return nullptr;
    }
    return owned;
}

// Properties.Get of a struct property (its two members read by `read`).
template <typename Read>
bool getStructProperty(sd_bus* bus, const char* path, const char* interface, const char* name,
                       const char* type, const char* members, Read read) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, logind, path, propertiesInterface, "Get", nullptr, &reply, "ss", interface,
                           name) < 0) {
        return false;
    }
    const Message owned(reply);
    return sd_bus_message_enter_container(reply, 'v', type) >= 0 &&
           sd_bus_message_enter_container(reply, 'r', members) >= 0 && read(reply);
}

} // namespace

LogindActiveSessionUser::LogindActiveSessionUser(std::optional<std::string> systemBusAddress)
    : systemBusAddress_(std::move(systemBusAddress)) {}

std::optional<uid_t> LogindActiveSessionUser::activeUid() {
    const Bus bus = openBus(systemBusAddress_);
    if (!bus) {
        return std::nullopt;
    }
    std::string sessionPath;
    const bool haveSession = getStructProperty(
        bus.get(), seatPath, "org.freedesktop.login1.Seat", "ActiveSession", "(so)", "so", [&](sd_bus_message* reply) {
            const char* id = nullptr;
            const char* path = nullptr;
            if (sd_bus_message_read(reply, "so", &id, &path) < 0 || id == nullptr || path == nullptr) {
                return false;
            }
            sessionPath = path;
            // No session in front: logind says "" and "/".
            return *id != '\0';
        });
    if (!haveSession) {
        return std::nullopt;
    }
    std::optional<uid_t> uid;
    getStructProperty(bus.get(), sessionPath.c_str(), "org.freedesktop.login1.Session", "User", "(uo)", "uo",
                      [&](sd_bus_message* reply) {
                          std::uint32_t value = 0;
                          const char* userPath = nullptr;
                          if (sd_bus_message_read(reply, "uo", &value, &userPath) < 0) {
                              return false;
                          }
                          uid = static_cast<uid_t>(value);
                          return true;
                      });
    return uid;
}

} // namespace lumivane::daemon::local
