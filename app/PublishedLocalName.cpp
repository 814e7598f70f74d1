/*
 * Finds the mDNS name a phone can resolve for this machine. On Linux it asks avahi-daemon over the
 * system D-Bus; on macOS it appends .local to the host name's first label.
 * makeHostPublishedLocalName picks one of the two at compile time and returns it as a callable, so
 * each call asks again.
 */
#include "PublishedLocalName.h"

#include <QDBusMessage>
#include <QHostInfo>

namespace lumivane {

namespace {

// avahi-daemon answers at once or not at all; the Remote group waits no longer than this.
constexpr int avahiCallTimeoutMilliseconds = 500;
// AVAHI_SERVER_RUNNING: the host name is established on the network.
constexpr int avahiServerRunning = 2;

QDBusMessage callAvahi(const QDBusConnection& systemBus, const QString& method) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.Avahi.Server"), method);
    // Blocks the calling thread for at most the timeout. A missing service or a timeout comes back
    // as an error message rather than a reply, and callers tell them apart by the message's type.
    return systemBus.call(call, QDBus::Block, avahiCallTimeoutMilliseconds);
}

} // namespace

QString avahiPublishedLocalName(const QDBusConnection& systemBus) {
    const QDBusMessage state = callAvahi(systemBus, QStringLiteral("GetState"));
    // Any state other than running gives empty, and so do a non-reply or an empty argument list,
    // so the name is only read once the server reports it established.
    if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty() ||
        state.arguments().first().toInt() != avahiServerRunning) {
        return {};
    }
    const QDBusMessage name = callAvahi(systemBus, QStringLiteral("GetHostNameFqdn"));
    if (name.type() != QDBusMessage::ReplyMessage || name.arguments().isEmpty()) {
        return {};
    }
    return name.arguments().first().toString();
}

QString systemPublishedLocalName() {
    // For host name "desk.lan" this gives "desk.local"; a name with no dot is kept whole.
    return QHostInfo::localHostName().section(QLatin1Char('.'), 0, 0) + QStringLiteral(".local");
}

std::function<QString()> makeHostPublishedLocalName() {
#if defined(__APPLE__)
    return systemPublishedLocalName;
#else
    return [] {
        return avahiPublishedLocalName(QDBusConnection::systemBus());
    };
#endif
}

} // namespace lumivane
