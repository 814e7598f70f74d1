#pragma once

#include "ChildProcess.h"
#include "PrivateBusDaemon.h"
#include "WaitUntil.h"
#include "lumivane/dbus/DBusConnection.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::testing {

// A private bus of the test's own, listening in `directory`, with a client connection for
// setting up and inspecting mocks. It stands in for the session or the system bus.
class PrivateBus {
public:
    PrivateBus(const std::filesystem::path& directory, dbus::BusKind kind);

    dbus::BusKind kind() const { return kind_; }
    const std::string& address() const { return address_; }
    dbus::DBusEndpoint endpoint() const { return {kind_, address_}; }
    // The variable under which tools find this bus.
    std::string environmentVariable() const;
    dbus::DBusConnection& client() { return *client_; }
    bool hasOwner(const std::string& name);

private:
    dbus::BusKind kind_;
    PrivateBusDaemon daemon_;
    std::string address_;
    std::unique_ptr<dbus::DBusConnection> client_;
};

// A python3-dbusmock service on a private bus, logging the calls of the methods added to it
// (through AddMethod) into a file.
class DBusMock {
public:
    // `arguments`: "--template", "logind" or the service's name, object path and interface.
    DBusMock(PrivateBus& bus, const std::string& busName, std::vector<std::string> arguments,
             const std::filesystem::path& logFile);

    // The logged method calls, one per entry, as "Method" followed by its formatted
    // arguments; property reads and writes and emitted signals are left out.
    std::vector<std::string> calls() const;
    void addMethod(const std::string& path, const std::string& interface, const std::string& name,
                   const std::string& inSignature, const std::string& outSignature, const std::string& code);
    void addStringProperty(const std::string& path, const std::string& interface, const std::string& name,
                           const std::string& value);

private:
    PrivateBus& bus_;
    std::string busName_;
    std::filesystem::path logFile_;
    std::unique_ptr<ChildProcess> process_;
};

struct LogindInhibitor {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
};

// What the logind mock's ListInhibitors reports.
std::vector<LogindInhibitor> logindInhibitors(PrivateBus& systemBus);

} // namespace lumivane::testing
