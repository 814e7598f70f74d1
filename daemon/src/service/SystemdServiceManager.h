#pragma once

#include "lumivane/daemon/service/ServiceManager.h"

namespace lumivane::daemon {

// systemd through libsystemd: sd_listen_fds_with_names() and sd_notify(). Both read only the
// environment the manager set (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES, NOTIFY_SOCKET), so
// the daemon started by hand sees no sockets and its messages go nowhere.
class SystemdServiceManager : public ServiceManager {
public:
    std::vector<ListeningSocket> takeListeningSockets() override;
    void notifyReady(std::string_view status) override;
    void notifyStopping() override;
};

} // namespace lumivane::daemon
