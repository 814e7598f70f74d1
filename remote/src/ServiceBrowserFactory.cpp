// The one place that picks the host's DNS-SD browsing backend.
#include "lumivane/remote/ServiceBrowser.h"

#if defined(__APPLE__)
#include "lumivane/remote/DnsSdBrowser.h"
#else
#include "lumivane/remote/AvahiBrowser.h"
#endif

namespace lumivane::remote {

std::unique_ptr<ServiceBrowserBackend> makeHostServiceBrowser() {
#if defined(__APPLE__)
    return std::make_unique<DnsSdBrowser>();
#else
    return std::make_unique<AvahiBrowser>();
#endif
}

} // namespace lumivane::remote
