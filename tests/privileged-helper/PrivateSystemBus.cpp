#include "PrivateSystemBus.h"

#include "TemporaryDirectory.h"

#include <stdexcept>
#include <thread>

namespace lumivane::testing {

namespace fs = std::filesystem;

PrivateSystemBus::PrivateSystemBus(const fs::path& directory) {
    fs::create_directories(directory);
    const fs::path socket = directory / "system_bus_socket";
    const fs::path configuration = directory / "system-bus.conf";
    writeFile(configuration,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path=" +
                  socket.string() +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_type=\"method_call\"/>\n"
                  "    <allow send_type=\"signal\"/>\n"
                  "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
                  "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
                  "    <allow receive_type=\"method_call\"/>\n"
                  "    <allow receive_type=\"method_return\"/>\n"
                  "    <allow receive_type=\"error\"/>\n"
                  "    <allow receive_type=\"signal\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    address_ = "unix:path=" + socket.string();
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + configuration.string(), "--nofork", "--nopidfile"},
        directory / "dbus-daemon.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(socket)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the private system bus did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BusConnection PrivateSystemBus::connect() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        throw std::runtime_error("sd_bus_new failed");
    }
    BusConnection connection(bus);
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        throw std::runtime_error("cannot connect to the private system bus");
    }
    return connection;
}

bool PrivateSystemBus::waitForName(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The socket file appears when the daemon binds it, a moment before it listens.
    BusConnection bus;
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
