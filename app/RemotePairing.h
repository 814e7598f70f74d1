#pragma once

#include "PublishedLocalName.h"
#include "lumivane/Constants.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumivane {

// What a phone needs to reach the web remote: the page's addresses (this machine's .local
// name while one is published, then its addresses on the networks it is on, with the TLS
// port) and the SHA-256
// fingerprint of the daemon's certificate, to compare with what the browser shows.
class RemotePairing {
public:
    struct Sources;

    RemotePairing();
    explicit RemotePairing(Sources sources);

    // "https://name.local:5155/" first (while that name is published), then one per address.
    QStringList addresses() const;
    // As the daemon wrote it ("AB:01:..."), or nothing when there is none yet or it is not one.
    std::optional<QString> fingerprint() const;

    // The addresses of the interfaces that are up, but loopback and IPv6 link-local ones (a
    // browser cannot be given those without naming an interface).
    static QList<QHostAddress> lanAddresses();

private:
    std::function<QString()> localName_;
    std::function<QList<QHostAddress>()> addresses_;
    std::filesystem::path fingerprintFile_;
    std::uint16_t port_;
};

// Where RemotePairing learns what it shows; the host's own by default.
struct RemotePairing::Sources {
    // "desk.local", or empty while nothing publishes the machine's name (PublishedLocalName.h).
    std::function<QString()> localName = makeHostPublishedLocalName();
    std::function<QList<QHostAddress>()> addresses = RemotePairing::lanAddresses;
    // Published by the daemon beside api-auth.json.
    std::filesystem::path fingerprintFile = Paths::tlsFingerprintFile();
    std::uint16_t port = AppConstants::tlsPort;
};

} // namespace lumivane
