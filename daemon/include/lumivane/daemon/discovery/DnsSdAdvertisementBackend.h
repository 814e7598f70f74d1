#pragma once

#include "lumivane/daemon/discovery/AdvertisementBackend.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct _DNSServiceRef_t* DNSServiceRef;

namespace lumivane::daemon::discovery {

// Registers the service through the dns_sd API (mDNSResponder on macOS; Avahi's compatibility
// library elsewhere, which is how it is tested here). A DNSServiceRef must not be used by two
// threads at once, so one thread of the backend's owns it: the callers' wishes go into
// `wanted_` and the thread makes them true, registering with DNSServiceRegister (mDNSResponder
// renames after a collision by itself; a responder that reports the conflict instead, as Avahi's
// compatibility library does, gets alternativeServiceName() of the name), updating the TXT record in place
// with DNSServiceUpdateRecord, and deallocating to withdraw. When the responder cannot be reached, or drops
// the connection when it restarts, the thread registers again every retryInterval.
class DnsSdAdvertisementBackend final : public AdvertisementBackend {
public:
    static constexpr std::chrono::milliseconds defaultRetryInterval{2000};

    explicit DnsSdAdvertisementBackend(Listener& listener,
                                       std::chrono::milliseconds retryInterval = defaultRetryInterval);
    DnsSdAdvertisementBackend(const DnsSdAdvertisementBackend&) = delete;
    DnsSdAdvertisementBackend& operator=(const DnsSdAdvertisementBackend&) = delete;
    ~DnsSdAdvertisementBackend() override;

    void publish(const ServiceRegistration& registration) override;
    void updateText(const TxtEntries& txt) override;
    void withdraw() override;
    std::string_view responderName() const override { return "the DNS-SD responder"; }

private:
    void run();
    // One pass of the thread: brings the registration in line with `wanted`.
    void reconcile(const std::optional<ServiceRegistration>& wanted);
    void deallocate();
    void wake();
    static void registered(DNSServiceRef reference, unsigned flags, int error, const char* name, void* self);

    Listener& listener_;
    const std::chrono::milliseconds retryInterval_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    std::mutex lock;
    std::optional<ServiceRegistration> wanted_; // guarded by lock
    bool stopping_ = false;                     // guarded by lock

    // The thread's own.
    DNSServiceRef reference_ = nullptr;
    std::optional<ServiceRegistration> registeredAs_; // as wanted, under its wanted name
    std::string wantedName_;
    std::string name_;      // the name registered: wantedName_ or an alternative
    int reportedError_ = 0; // what the responder's callback reported on reference_; 0 for none
    std::chrono::steady_clock::time_point retryAt_{};

    std::thread thread_;
};

} // namespace lumivane::daemon::discovery
