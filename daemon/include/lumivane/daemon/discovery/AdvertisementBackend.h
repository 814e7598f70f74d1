#pragma once

#include "lumivane/DaemonAdvertisement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumivane::daemon::discovery {

// One DNS-SD service as the daemon wants it registered.
struct ServiceRegistration {
    std::string name; // the instance name wanted; the backend may take another after a collision
    std::string type; // "_lvs._tcp"
    std::uint16_t port = 0;
    TxtEntries txt;
    bool operator==(const ServiceRegistration&) const = default;
};

// The port to the platform's DNS-SD responder (avahi-daemon, mDNSResponder). A backend keeps
// the registration it was given and makes it true whenever the responder lets it: it registers
// again after the responder restarts or appears, and after a name collision takes the
// alternative name the platform advises. Its methods may be called from any thread; its
// listener is called on a thread of the backend's, never while a caller waits in one of the
// backend's methods.
class AdvertisementBackend {
public:
    class Listener {
    public:
        // The service is registered (again) under `name`: the name wanted or an alternative.
        // `hostName` is the responder's name for this host under .local ("desk", or "desk-2"
        // after a collision), empty where the responder does not tell.
        virtual void advertised(const std::string& name, const std::string& hostName) = 0;
        // The responder cannot be reached; the backend registers as soon as it can.
        virtual void responderUnavailable(const std::string& reason) = 0;
        // The responder refused the registration for another reason.
        virtual void advertisementFailed(const std::string& reason) = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~AdvertisementBackend() = default;

    // Registers `registration`, replacing whatever was registered before.
    virtual void publish(const ServiceRegistration& registration) = 0;
    // Replaces the TXT record of the registration, in place where the responder can.
    virtual void updateText(const TxtEntries& txt) = 0;
    // Removes the registration from the network; publish() may follow.
    virtual void withdraw() = 0;
    // What the log calls the responder: "avahi-daemon", "mDNSResponder".
    virtual std::string_view responderName() const = 0;
};

// The name to try after `name` collided: "Name #2" after "Name", "Name #3" after "Name #2", the
// form avahi_alternative_service_name() gives, for a responder that leaves renaming to its
// client.
std::string alternativeServiceName(std::string_view name);

// The host's backend: Avahi's client library on Linux, the dns_sd API on macOS.
std::unique_ptr<AdvertisementBackend> makeHostAdvertisementBackend(AdvertisementBackend::Listener& listener);

} // namespace lumivane::daemon::discovery
