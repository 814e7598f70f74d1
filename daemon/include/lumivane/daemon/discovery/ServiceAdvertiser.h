#pragma once

#include "lumivane/DaemonAdvertisement.h"
#include "lumivane/daemon/discovery/AdvertisementBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumivane::daemon::discovery {

// Advertises the daemon on the local network by DNS-SD: the service type "_lvs._tcp", the
// instance name "Lumivane Server" (or the alternative the responder advises after a collision)
// on the plain-HTTP port, with a TXT record of the version, the API's path version, whether a
// password is required, and the TLS port with its certificate's fingerprint. What is published
// and when it changes is decided here, the same on every platform; the backend only talks to
// the platform's responder.
//
// The daemon serves whether or not the responder runs: its absence is logged once, and the
// backend registers as soon as the responder appears.
class ServiceAdvertiser final : private AdvertisementBackend::Listener {
public:
    using Log = std::function<void(const std::string&)>;
    using BackendFactory =
        std::function<std::unique_ptr<AdvertisementBackend>(AdvertisementBackend::Listener&)>;

    explicit ServiceAdvertiser(Log log, BackendFactory makeBackend = makeHostAdvertisementBackend);
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;
    ~ServiceAdvertiser();

    // Publishes the daemon listening for plain HTTP on `port`.
    void start(std::uint16_t port, const DaemonAdvertisement& advertisement);
    // Updates the TXT record when the value differs from what is published.
    void setPasswordRequired(bool required);
    // Withdraws the advertisement and lets the backend go; no listener call follows.
    void stop();

    // The TXT record and name as published now (for tests and the log).
    std::optional<ServiceRegistration> registration() const;
    // The responder's name for this host under .local ("desk-2"), once it said; empty before.
    std::string publishedHostName() const;

private:
    void advertised(const std::string& name, const std::string& hostName) override;
    void responderUnavailable(const std::string& reason) override;
    void advertisementFailed(const std::string& reason) override;

    const Log log_;
    const BackendFactory makeBackend_;

    // Held across calls into the backend, so that updates reach it in the order they were made;
    // the backend's listener calls take only `lock`.
    std::mutex updateLock;
    std::unique_ptr<AdvertisementBackend> backend_; // guarded by updateLock

    mutable std::mutex lock;
    std::optional<ServiceRegistration> registration_; // guarded by lock
    DaemonAdvertisement advertisement_;               // guarded by lock
    std::string advertisedName_;                      // guarded by lock; empty while not advertised
    std::string publishedHostName_;                   // guarded by lock
    bool unavailableLogged_ = false;                  // guarded by lock
};

} // namespace lumivane::daemon::discovery
