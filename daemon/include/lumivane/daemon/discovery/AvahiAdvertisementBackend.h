#pragma once

#include "lumivane/daemon/discovery/AdvertisementBackend.h"

#include <optional>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;
struct AvahiTimeout;

namespace lumivane::daemon::discovery {

// Registers the service with avahi-daemon through Avahi's client library, on an Avahi
// threaded poll of its own. The client is made with AVAHI_CLIENT_NO_FAIL, so it waits for
// avahi-daemon when it is not running and follows it through restarts; the registration is
// made again each time the daemon is back. A name collision takes
// avahi_alternative_service_name() of the name, as Avahi advises. The system bus is found as
// libdbus finds it (DBUS_SYSTEM_BUS_ADDRESS, else the well-known socket).
class AvahiAdvertisementBackend final : public AdvertisementBackend {
public:
    explicit AvahiAdvertisementBackend(Listener& listener);
    AvahiAdvertisementBackend(const AvahiAdvertisementBackend&) = delete;
    AvahiAdvertisementBackend& operator=(const AvahiAdvertisementBackend&) = delete;
    ~AvahiAdvertisementBackend() override;

    void publish(const ServiceRegistration& registration) override;
    void updateText(const TxtEntries& txt) override;
    void withdraw() override;
    std::string_view responderName() const override { return "avahi-daemon"; }

private:
    // Everything below runs on the poll's thread, or under avahi_threaded_poll_lock().
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);
    static void reconnect(AvahiTimeout* timeout, void* self);
    void connect();
    void registerService(AvahiClient* client);
    void dropGroup();
    bool clientRunning() const;

    Listener& listener_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    AvahiTimeout* reconnectTimer_ = nullptr;
    std::optional<ServiceRegistration> wanted_;
    std::string name_; // the name registered or being registered: wanted_->name or an alternative
};

} // namespace lumivane::daemon::discovery
