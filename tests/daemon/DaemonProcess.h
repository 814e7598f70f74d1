#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane::testing {

// How a DaemonProcess is started beyond its folders.
struct DaemonStart {
    // The program; empty for lvs-daemon. A test build of the daemon takes the same arguments.
    std::string executable;
    // Arguments after the logs folder. "--tls-port 0" is added unless they name a TLS port, so
    // that no test takes the well-known TLS port, and a local socket in the configuration
    // folder unless they name one.
    std::vector<std::string> arguments{"--listen", "127.0.0.1", "--port", "0"};
    // Added to (or replacing in) the test's environment.
    std::vector<std::string> environment;
    // Listening sockets passed the way systemd passes them: at descriptors 3, 4, ... with
    // LISTEN_FDS, LISTEN_PID (the daemon's own) and LISTEN_FDNAMES set. The test keeps its own
    // descriptors.
    std::vector<std::pair<int, std::string>> listeningSockets;
};

// The real lvs-daemon as a child process, with its logs and configuration in folders of the
// test's choosing, and its standard error the test's. Killed, if still running, when the
// object goes.
class DaemonProcess {
public:
    DaemonProcess(const std::filesystem::path& logsDirectory, const std::filesystem::path& configDirectory,
                  std::vector<std::string> extraArguments = {"--listen", "127.0.0.1", "--port", "0"});
    DaemonProcess(const std::filesystem::path& logsDirectory, const std::filesystem::path& configDirectory,
                  const DaemonStart& start);
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // The port from the daemon's "listening on" line, or nothing when it ended without one.
    std::optional<std::uint16_t> waitForListening();
    // The TLS port, once waitForListening() has seen the plain one.
    std::optional<std::uint16_t> tlsPort() const { return tlsPort_; }
    // Sends the signal and waits: the exit status, or 128 + the signal that ended it; -1 when
    // the daemon is still running after a generous while.
    int stop(int signal);
    // Waits for the end without sending anything; the same results as stop().
    int waitForExit();
    pid_t pid() const { return process_.pid(); }

private:
    ChildProcess process_;
    std::optional<std::uint16_t> tlsPort_;
};

// Every day file's text, oldest first (a test may run across midnight).
std::string daemonLog(const std::filesystem::path& logsDirectory);

// The lines of `text` that contain `fragment`.
std::vector<std::string> linesContaining(const std::string& text, const std::string& fragment);

} // namespace lumivane::testing
