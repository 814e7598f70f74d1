#pragma once

#include <QObject>
#include <memory>

namespace lumivane {

// Says when the service manager's view of the daemon's job may have changed (started,
// stopped, failed, installed, removed), so that a status on screen is probed again at that
// moment rather than on a timer. It never probes itself; a burst of changes is one signal.
//
// The base class is the watcher of a service manager that announces nothing (launchd): it
// never signals, and the status is probed when it is shown.
class DaemonJobWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};

// The host's watcher of the daemon's job: systemd's change signals on the system bus where
// systemd runs, the silent one elsewhere.
std::unique_ptr<DaemonJobWatcher> makeHostDaemonJobWatcher(QObject* parent = nullptr);

} // namespace lumivane
