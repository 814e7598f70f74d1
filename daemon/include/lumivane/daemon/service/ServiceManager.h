#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::daemon {

// What the daemon tells, and takes from, the service manager that runs it. Started by hand
// (no service manager, or one that passed nothing) every call does nothing.
//
// systemd: listening sockets of the daemon's socket units (LISTEN_FDS, named by their
// FileDescriptorName=), readiness and stop through NOTIFY_SOCKET. A launchd backend would
// take its sockets with launch_activate_socket() by the names in its property list and has
// no readiness message; it needs the macOS SDK and is not built here.
class ServiceManager {
public:
    struct ListeningSocket {
        int fd = -1;
        std::string name; // socketNameHttp, socketNameTls, or whatever the unit called it
    };

    static constexpr std::string_view socketNameHttp = "http";
    static constexpr std::string_view socketNameTls = "tls";

    virtual ~ServiceManager() = default;
    // The sockets passed to this process, once; the caller owns them. Marked close-on-exec.
    virtual std::vector<ListeningSocket> takeListeningSockets() = 0;
    // The daemon serves; `status` is a line for the manager's status display.
    virtual void notifyReady(std::string_view status) = 0;
    virtual void notifyStopping() = 0;
};

// The host's service manager.
std::unique_ptr<ServiceManager> makeServiceManager();

} // namespace lumivane::daemon
