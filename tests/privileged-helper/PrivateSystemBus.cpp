/*
 * Connects sd-bus clients to a private bus daemon that runs as a system bus, and polls that bus
 * until a given name has an owner. connect builds a new client for the daemon's address and hands
 * it to a BusConnection, which flushes and closes it when released. waitForName first retries
 * connect until the daemon accepts, then asks the bus driver NameHasOwner every 50 ms until the
 * deadline passes.
 */
#include "PrivateSystemBus.h"

#include <stdexcept>
#include <thread>

namespace lumivane::testing {

namespace fs = std::filesystem;

PrivateSystemBus::PrivateSystemBus(const fs::path& directory)
    : daemon_(directory, PrivateBusDaemon::Type::system) {}

BusConnection PrivateSystemBus::connect() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        throw std::runtime_error("sd_bus_new failed");
    }
    // Wrapped before the address is set, so a throw from any step below still releases the bus as
    // the exception unwinds.
    BusConnection connection(bus);
    if (sd_bus_set_address(bus, daemon_.address().c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        throw std::runtime_error("cannot connect to the private system bus");
    }
    return connection;
}

bool PrivateSystemBus::waitForName(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The socket file appears when the daemon binds it, a moment before it listens.
    BusConnection bus;
    // A failed connect is retried every 10 ms; once the deadline has passed, the next failure
    // returns false without ever polling the name.
    while (!bus) {
        try {
            bus = connect();
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    while (std::chrono::steady_clock::now() < deadline) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int hasOwner = 0;
        if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               name.c_str()) >= 0) {
            sd_bus_message_read(reply, "b", &hasOwner);
        }
        // Both are released on every round, whether or not the call succeeded; a failed call
        // leaves hasOwner at 0, so polling goes on.
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (hasOwner != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace lumivane::testing
