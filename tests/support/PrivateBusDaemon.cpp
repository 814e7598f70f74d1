/*
 * Starts dbus-daemon on a generated configuration and waits until it prints its address. The
 * daemon writes the address to its captured standard output once it listens, so a constructed
 * object always holds an address; otherwise the constructor throws with the daemon's log.
 */
#include "PrivateBusDaemon.h"

#include "TemporaryDirectory.h"

#include <stdexcept>

namespace lumivane::testing {

namespace {

// The policy allows every user, owner, sender and receiver; only the bus type and the listening
// path vary.
std::string configuration(const std::filesystem::path& socket, PrivateBusDaemon::Type type) {
    return std::string(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)") +
           (type == PrivateBusDaemon::Type::system ? "system" : "session") + R"(</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow eavesdrop="true"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";
}

} // namespace

PrivateBusDaemon::PrivateBusDaemon(const std::filesystem::path& directory, Type type,
                                   const std::filesystem::path& socket) {
    std::filesystem::create_directories(directory);
    const auto configurationFile = directory / "bus.conf";
    // An empty socket path means bus_socket inside the directory.
    writeFile(configurationFile, configuration(socket.empty() ? directory / "bus_socket" : socket, type));
    // --print-address=1 writes the address to descriptor 1, the captured pipe; --nofork keeps the
    // daemon itself as the child that ChildProcess watches and stops.
    daemon_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .program = "/usr/bin/dbus-daemon",
        .arguments = {"--config-file=" + configurationFile.string(), "--nofork", "--nopidfile",
                      "--print-address=1"},
        .captureOutput = true,
        .logFile = directory / "dbus-daemon.log",
    });
    // Printed once the daemon listens.
    const auto address = daemon_->readOutputLine(std::chrono::seconds(20));
    // A daemon that exits before printing gives end of file, and a silent one times out after 20
    // seconds; both end here.
    if (!address || address->empty()) {
        throw std::runtime_error("dbus-daemon did not report its address: " +
                                 readFile(directory / "dbus-daemon.log"));
    }
    address_ = *address;
}

} // namespace lumivane::testing
