#pragma once

#include "PrivateBusDaemon.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace lumivane::testing {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusCloser>;

// A private system bus with sd-bus clients. Services started against it see it as their
// system bus through DBUS_SYSTEM_BUS_ADDRESS.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const std::filesystem::path& directory);

    const std::string& address() const { return daemon_.address(); }
    std::string environmentEntry() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address(); }
    BusConnection connect() const;
    // True once `name` has an owner on the bus.
    bool waitForName(const std::string& name, std::chrono::milliseconds timeout) const;

private:
    PrivateBusDaemon daemon_;
};

} // namespace lumivane::testing
