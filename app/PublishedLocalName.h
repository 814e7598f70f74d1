#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

namespace lumivane {

// The name this machine answers to over mDNS ("desk.local"), or empty while nothing publishes
// one: an address a phone can resolve, unlike a host name that no responder announces.

// Avahi's name for the machine while its server runs (it may differ from the host name, as
// "desk-2.local" after a conflict on the network); empty without avahi-daemon on `systemBus`.
QString avahiPublishedLocalName(const QDBusConnection& systemBus);

// Where the system's own responder always publishes the host name's first label (macOS).
QString systemPublishedLocalName();

// The host's way of learning it.
std::function<QString()> makeHostPublishedLocalName();

} // namespace lumivane
