/*
 * Watches one systemd unit over D-Bus and turns its changes into DaemonJobWatcher's changed
 * signal. Construction subscribes to the manager and listens for UnitNew, UnitRemoved and
 * Reloading. It also follows PropertiesChanged on the unit's object, first at the path computed
 * from the unit's name, then at whatever path GetUnit or UnitNew reports. Every relevant signal
 * restarts one single-shot settle timer, so a burst yields a single changed emission
 * settleMilliseconds after the last signal.
 */
#include "SystemdUnitWatcher.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace lumivane {

namespace {

const QString systemdService = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

SystemdUnitWatcher::SystemdUnitWatcher(QDBusConnection bus, QString unitName, QObject* parent)
    : DaemonJobWatcher(parent), bus_(std::move(bus)), unitName_(std::move(unitName)) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, &DaemonJobWatcher::changed);

    // systemd sends most of its signals only while some client has subscribed. A refusal (an
    // older or a stand-in manager) leaves the signals that are sent regardless.
    bus_.asyncCall(QDBusMessage::createMethodCall(systemdService, managerPath, managerInterface,
                                                  QStringLiteral("Subscribe")));
    bus_.connect(systemdService, managerPath, managerInterface, QStringLiteral("UnitNew"), this,
                 SLOT(unitAppeared(QString, QDBusObjectPath)));
    bus_.connect(systemdService, managerPath, managerInterface, QStringLiteral("UnitRemoved"), this,
                 SLOT(unitDisappeared(QString, QDBusObjectPath)));
    bus_.connect(systemdService, managerPath, managerInterface, QStringLiteral("Reloading"), this,
                 SLOT(managerReloading(bool)));
    // The computed path is watched at once, so changes are caught before the asynchronous GetUnit
    // reply arrives. A reply naming the same path is then a no-op.
    watchUnitAt(unitObjectPath(unitName_));

    // Where the unit is loaded, the manager names its object; that is the path to follow.
    QDBusMessage getUnit = QDBusMessage::createMethodCall(systemdService, managerPath, managerInterface,
                                                          QStringLiteral("GetUnit"));
    getUnit << unitName_;
    // The pending-call watcher is parented to this object and deletes itself once finished. An
    // invalid reply, such as for a unit that is not loaded, leaves the computed path in place.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(getUnit), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isValid()) {
            watchUnitAt(reply.value().path());
        }
        call->deleteLater();
    });
}

SystemdUnitWatcher::~SystemdUnitWatcher() {
    // Clearing the path disconnects the PropertiesChanged match while this object still exists.
    watchUnitAt({});
}

// Example: for "a-1.socket", 'a' stays, '-' becomes _2d, '1' stays because it is not leading, and
// '.' becomes _2e, giving a_2d1_2esocket. An empty name maps to "_".
QString SystemdUnitWatcher::unitObjectPath(const QString& unitName) {
    // Every byte but an ASCII letter or digit (and a leading digit) becomes _xx in hex.
    QString label;
    const QByteArray bytes = unitName.toUtf8();
    for (qsizetype index = 0; index < bytes.size(); ++index) {
        const auto byte = static_cast<unsigned char>(bytes[index]);
        const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        const bool digit = byte >= '0' && byte <= '9';
        if (letter || (digit && index > 0)) {
            label += QChar(byte);
        } else {
            // Width 2 with '0' fill gives two lowercase hex digits (0x05 becomes _05). Each byte
            // of a multi-byte UTF-8 character is escaped on its own.
            label += QStringLiteral("_%1").arg(byte, 2, 16, QChar('0'));
        }
    }
    return managerPath + QStringLiteral("/unit/") + (label.isEmpty() ? QStringLiteral("_") : label);
}

void SystemdUnitWatcher::watchUnitAt(const QString& path) {
    if (path == unitPath_) {
        return;
    }
    const QString signalName = QStringLiteral("PropertiesChanged");
    const char* slot = SLOT(unitPropertiesChanged(QString, QVariantMap, QStringList));
    // The old match is removed before the new one is added, so at most one unit object is followed
    // at a time.
    if (!unitPath_.isEmpty()) {
        bus_.disconnect(systemdService, unitPath_, propertiesInterface, signalName, this, slot);
    }
    unitPath_ = path;
    if (!unitPath_.isEmpty()) {
        bus_.connect(systemdService, unitPath_, propertiesInterface, signalName, this, slot);
    }
}

void SystemdUnitWatcher::unitPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                               const QStringList& invalidated) {
    static const QStringList states{QStringLiteral("ActiveState"), QStringLiteral("SubState"),
                                    QStringLiteral("LoadState")};
    // Changes on the unit's other interfaces are ignored.
    if (interface != unitInterface) {
        return;
    }
    for (const QString& state : states) {
        // A property that is only invalidated, with no new value, also counts. One announce is
        // made per signal, however many states changed.
        if (changed.contains(state) || invalidated.contains(state)) {
            announce();
            return;
        }
    }
}

void SystemdUnitWatcher::unitAppeared(const QString& unitName, const QDBusObjectPath& path) {
    if (unitName == unitName_) {
        watchUnitAt(path.path());
        announce();
    }
}

// The followed path is kept, so PropertiesChanged on it still arrives if the unit returns.
void SystemdUnitWatcher::unitDisappeared(const QString& unitName, const QDBusObjectPath&) {
    if (unitName == unitName_) {
        announce();
    }
}

void SystemdUnitWatcher::managerReloading(bool starting) {
    // A unit file installed or removed takes effect at the end of a reload.
    if (!starting) {
        announce();
    }
}

void SystemdUnitWatcher::announce() {
    // start() on a running timer restarts it, so each further signal pushes the emission back
    // another settleMilliseconds.
    settle_.start();
}

} // namespace lumivane
