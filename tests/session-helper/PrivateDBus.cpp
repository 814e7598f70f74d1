/*
 * Runs test services on a private D-Bus. PrivateBus starts a bus daemon in a directory and opens a
 * client connection to it. DBusMock launches python3 -m dbusmock against that bus, waits until the
 * mock owns its name, and reads back the method calls the mock logged to its file. Mocks are set
 * up by calling org.freedesktop.DBus.Mock methods on the mock's name through the bus's client
 * connection, and logindInhibitors reads ListInhibitors from a logind mock the same way. A
 * PrivateBus must outlive every DBusMock built on it, because the mock keeps a reference to it.
 */
#include "PrivateDBus.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumivane::testing {

namespace {

// Turns a failed bus call into an exception carrying the D-Bus error name and message, so a setup
// step fails at once instead of going on with an unconfigured mock; a successful reply is left for
// the caller to read.
void check(const std::expected<dbus::DBusReply, dbus::DBusCallError>& reply, const std::string& what) {
    if (!reply) {
        throw std::runtime_error(what + " failed: " + reply.error().name + ": " + reply.error().message);
    }
}

} // namespace

// The members are built in declaration order (kind_, daemon_, address_, client_), so address_ can
// copy the address of the daemon that is already running, and the client connects only after both
// exist.
PrivateBus::PrivateBus(const std::filesystem::path& directory, dbus::BusKind kind)
    : kind_(kind), daemon_(directory, kind == dbus::BusKind::session ? PrivateBusDaemon::Type::session
                                                                     : PrivateBusDaemon::Type::system),
      address_(daemon_.address()) {
    // A failed connection throws, so a constructed PrivateBus always has a non-null client_ for
    // client() to dereference.
    auto client = dbus::DBusConnection::open({kind, address_});
    if (!client) {
        throw std::runtime_error("cannot connect to the private bus: " + client.error().message());
    }
    client_ = std::make_unique<dbus::DBusConnection>(std::move(*client));
}

// A tool started with this variable set to address() reaches this bus instead of the real one;
// DBusMock passes it to its child that way.
std::string PrivateBus::environmentVariable() const {
    return kind_ == dbus::BusKind::session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}

// Asks the bus daemon itself whether any connection owns `name`. A failed call, or a reply that
// cannot be read as a boolean, counts as not owned, so the result is false rather than an
// exception while a service is still starting.
bool PrivateBus::hasOwner(const std::string& name) {
    const auto reply = client_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", "s", name.c_str());
    int owned = 0;
    return reply && sd_bus_message_read(reply->get(), "b", &owned) >= 0 && owned != 0;
}

DBusMock::DBusMock(PrivateBus& bus, const std::string& busName, std::vector<std::string> arguments,
                   const std::filesystem::path& logFile)
    : bus_(bus), busName_(busName), logFile_(logFile) {
    // The child runs `python3 -m dbusmock --session|--system --logfile <logFile>`, followed by the
    // caller's arguments unchanged, with the flag matching the bus kind.
    std::vector<std::string> command{"-m", "dbusmock",
                                     bus.kind() == dbus::BusKind::session ? "--session" : "--system",
                                     "--logfile", logFile.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The child's stderr goes to logFile plus ".stderr", and that text is put into the exception
    // if the mock never takes its name.
    process_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        // Debian's interpreter: it is the one that has dbusmock.
        .program = "/usr/bin/python3",
        .arguments = command,
        .environment = {{bus.environmentVariable(), bus.address()}},
        .logFile = logFile.string() + ".stderr",
    });
    // The wait also ends early, and succeeds, when the process stops running, so ownership is
    // checked once more. Only an owned name lets the constructor return; a child that exited or a
    // 20-second timeout throws with the child's stderr.
    if (!waitUntil([&] { return bus_.hasOwner(busName_) || !process_->running(); },
                   std::chrono::seconds(20)) ||
        !bus_.hasOwner(busName_)) {
        throw std::runtime_error("dbusmock did not take " + busName_ + ": " +
                                 readFile(logFile.string() + ".stderr"));
    }
}

// Reads the whole log on each call, so it returns every call logged so far, not only the new ones.
std::vector<std::string> DBusMock::calls() const {
    std::vector<std::string> calls;
    std::istringstream lines(readFile(logFile_));
    // A line without a space gives npos + 1, which wraps to 0, so the whole line is kept.
    for (std::string line; std::getline(lines, line);) {
        // Each line starts with a time stamp and a space.
        std::string call = line.substr(line.find(' ') + 1);
        // Property reads and writes and emitted signals are dropped so tests compare method calls
        // alone; for example, a line "T Lock" yields "Lock".
        const bool propertyOrSignal = call.starts_with("Get ") || call.starts_with("GetAll ") ||
                                      call.starts_with("Set ") || call.starts_with("emit ");
        if (!propertyOrSignal) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

void DBusMock::addMethod(const std::string& path, const std::string& interface, const std::string& name,
                         const std::string& inSignature, const std::string& outSignature,
                         const std::string& code) {
    // AddMethod is sent to the mock's own name with the "sssss" signature: interface, method name,
    // in signature, out signature and `code`, the body the mock gives the method.
    check(bus_.client().call(busName_.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "AddMethod",
                             "sssss", interface.c_str(), name.c_str(), inSignature.c_str(),
                             outSignature.c_str(), code.c_str()),
          "AddMethod " + name);
}

void DBusMock::addStringProperty(const std::string& path, const std::string& interface,
                                 const std::string& name, const std::string& value) {
    // The value is sent as a variant of type "s" to fit the "ssv" signature, so only string
    // properties can be added through this method.
    check(bus_.client().call(busName_.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "AddProperty",
                             "ssv", interface.c_str(), name.c_str(), "s", value.c_str()),
          "AddProperty " + name);
}

// Calls ListInhibitors on the system bus and keeps the four strings of each (ssssuu) entry; the
// uid and pid are read but dropped.
std::vector<LogindInhibitor> logindInhibitors(PrivateBus& systemBus) {
    std::vector<LogindInhibitor> inhibitors;
    const auto reply = systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "ListInhibitors", "");
    check(reply, "ListInhibitors");
    sd_bus_message* message = reply->get();
    // The array has to be entered before its structs can be read one by one; a reply that is not
    // an array of (ssssuu) throws.
    if (sd_bus_message_enter_container(message, 'a', "(ssssuu)") < 0) {
        throw std::runtime_error("ListInhibitors answered something unexpected");
    }
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    std::uint32_t uid = 0, pid = 0;
    // The loop ends when the read returns 0 at the end of the array, or on a negative error, which
    // returns the entries read so far. The char pointers point into the message, so each one is
    // copied into a std::string while reply is still alive.
    while (sd_bus_message_read(message, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        inhibitors.push_back({what, who, why, mode});
    }
    return inhibitors;
}

} // namespace lumivane::testing
