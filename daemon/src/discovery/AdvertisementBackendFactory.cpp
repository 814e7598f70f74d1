// The one place that picks the host's DNS-SD backend.
#include "lumivane/daemon/discovery/AdvertisementBackend.h"

#if defined(__APPLE__)
#include "lumivane/daemon/discovery/DnsSdAdvertisementBackend.h"
#else
#include "lumivane/daemon/discovery/AvahiAdvertisementBackend.h"
#endif

namespace lumivane::daemon::discovery {

// Chosen at compile time: the DNS-SD backend on Apple platforms and the Avahi backend everywhere
// else. The listener is handed to the backend's constructor.
std::unique_ptr<AdvertisementBackend> makeHostAdvertisementBackend(AdvertisementBackend::Listener& listener) {
#if defined(__APPLE__)
    return std::make_unique<DnsSdAdvertisementBackend>(listener);
#else
    return std::make_unique<AvahiAdvertisementBackend>(listener);
#endif
}

} // namespace lumivane::daemon::discovery
