/*
 * Implements the service-manager interface with systemd socket activation and sd_notify.
 * takeListeningSockets hands over the sockets systemd passed, with their names. It clears the
 * variables describing them, so a second call finds none. notifyReady and notifyStopping report
 * the daemon's state.
 */
#include "SystemdServiceManager.h"

#include <cstdlib>
#include <fcntl.h>
#include <systemd/sd-daemon.h>

namespace lumivane::daemon {

std::vector<ServiceManager::ListeningSocket> SystemdServiceManager::takeListeningSockets() {
    char** names = nullptr;
    // Unsets the variables, so that lvs-helper and other children do not take the sockets
    // for theirs.
    const int count = ::sd_listen_fds_with_names(1, &names);
    std::vector<ListeningSocket> sockets;
    for (int index = 0; index < count; ++index) {
        // Passed sockets are numbered in order from SD_LISTEN_FDS_START; close-on-exec is set on
        // each, so children started later do not inherit them.
        const int fd = SD_LISTEN_FDS_START + index;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        sockets.push_back(
            ListeningSocket{fd, names != nullptr && names[index] != nullptr ? names[index] : ""});
    }
    // Each name string and the array itself are the caller's to free.
    if (names != nullptr) {
        for (int index = 0; index < count; ++index) {
            std::free(names[index]);
        }
        std::free(names);
    }
    return sockets;
}

// For the status "serving", this sends "READY=1\nSTATUS=serving" in one message.
void SystemdServiceManager::notifyReady(std::string_view status) {
    const std::string message = "READY=1\nSTATUS=" + std::string(status);
    ::sd_notify(0, message.c_str());
}

void SystemdServiceManager::notifyStopping() {
    ::sd_notify(0, "STOPPING=1");
}

} // namespace lumivane::daemon
