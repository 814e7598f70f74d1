#pragma once

#include "DaemonJobWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QTimer>

namespace lumivane {

// Follows one systemd unit through the manager's signals: the unit's PropertiesChanged (its
// active, sub and load states), UnitNew and UnitRemoved for its name, and the end of a
// daemon-reload. Only the unit's own object is matched, so other units' changes never wake the
// application. Signals arriving within a short settle are reported once.
class SystemdUnitWatcher final : public DaemonJobWatcher {
    Q_OBJECT

public:
    static constexpr int settleMilliseconds = 100;

    SystemdUnitWatcher(QDBusConnection bus, QString unitName, QObject* parent = nullptr);
    ~SystemdUnitWatcher() override;

    // systemd's object path for a unit, as it escapes names into bus labels.
    static QString unitObjectPath(const QString& unitName);

private slots:
    void unitPropertiesChanged(const QString& interface, const QVariantMap& changed,
                               const QStringList& invalidated);
    void unitAppeared(const QString& unitName, const QDBusObjectPath& path);
    void unitDisappeared(const QString& unitName, const QDBusObjectPath& path);
    void managerReloading(bool starting);

private:
    void watchUnitAt(const QString& path);
    void announce();

    QDBusConnection bus_;
    QString unitName_;
    QString unitPath_;
    QTimer settle_;
};

} // namespace lumivane
