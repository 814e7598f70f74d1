/*
 * Chooses the daemon's job watcher at build time: on Apple platforms the base watcher, which never
 * signals; elsewhere, a systemd watcher on the system bus.
 */
#include "DaemonJobWatcher.h"

#include "SystemdUnitWatcher.h"
#include "lumivane/Constants.h"

#include <QDBusConnection>

namespace lumivane {

std::unique_ptr<DaemonJobWatcher> makeHostDaemonJobWatcher(QObject* parent) {
#if defined(__APPLE__)
    return std::make_unique<DaemonJobWatcher>(parent);
#else
    // The name is converted with its explicit size, so the conversion does not depend on a
    // terminating null after its data.
    return std::make_unique<SystemdUnitWatcher>(
        QDBusConnection::systemBus(),
        QString::fromUtf8(linuxLayout.daemonServiceName.data(),
                          qsizetype(linuxLayout.daemonServiceName.size())),
        parent);
#endif
}

} // namespace lumivane
