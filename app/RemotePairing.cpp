/*
 * Builds what a phone needs to pair from injected sources. First comes a .local URL when the name
 * source gives a single-label published name, then one URL per LAN address, plus the certificate
 * fingerprint read from the daemon's file. The sources are std::function members, so each call to
 * addresses() asks them again, and an empty function contributes nothing.
 */
#include "RemotePairing.h"

#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace lumivane {

RemotePairing::RemotePairing() : RemotePairing(Sources{}) {}

RemotePairing::RemotePairing(Sources sources)
    : localName_(std::move(sources.localName)), addresses_(std::move(sources.addresses)),
      fingerprintFile_(std::move(sources.fingerprintFile)), port_(sources.port) {}

QList<QHostAddress> RemotePairing::lanAddresses() {
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Interfaces that are down, not running or loopback are skipped whole. The address checks
        // below also drop loopback, link-local and null entries found on other interfaces.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (!address.isLoopback() && !address.isLinkLocal() && !address.isNull()) {
                addresses.push_back(address);
            }
        }
    }
    return addresses;
}

QStringList RemotePairing::addresses() const {
    const QString port = QString::number(port_);
    QStringList urls;
    // Lowercased so that a name like "Desk.local" still matches the pattern below.
    const QString name = localName_ ? localName_().toLower() : QString();
    // Only a name a browser can be given as it stands: one label under .local.
    static const QRegularExpression publishedName(QStringLiteral("^[a-z0-9-]+\\.local$"));
    // "desk-2.local" matches, but "desk.sub.local", an empty name or one with spaces does not, and
    // then only the address URLs are given.
    if (publishedName.match(name).hasMatch()) {
        urls.push_back(QStringLiteral("https://%1:%2/").arg(name, port));
    }
    for (const QHostAddress& address : addresses_ ? addresses_() : QList<QHostAddress>()) {
        const bool ipv4 = address.protocol() == QHostAddress::IPv4Protocol;
        const QString host = ipv4 ? address.toString() : QStringLiteral("[%1]").arg(address.toString());
        urls.push_back(QStringLiteral("https://%1:%2/").arg(host, port));
    }
    // Keeps the first of any repeats, such as an address reported by two interfaces, so the name's
    // URL stays first.
    urls.removeDuplicates();
    return urls;
}

std::optional<QString> RemotePairing::fingerprint() const {
    QFile file(QString::fromStdString(fingerprintFile_.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // 256 bytes is enough, because 32 hex pairs joined by 31 colons make 95 characters; trimmed
    // drops a trailing newline.
    const QString text = QString::fromLatin1(file.read(256)).trimmed();
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){31}$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text;
}

} // namespace lumivane
