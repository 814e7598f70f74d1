#pragma once

#include "lumivane/remote/ServiceBrowser.h"

namespace lumivane::remote {

// Browses and resolves through the dns_sd API (mDNSResponder on macOS; Avahi's compatibility
// library elsewhere, which is how it is tested here): DNSServiceBrowse, DNSServiceResolve for
// each instance, and the host's resolver (getaddrinfo, which answers ".local" names where the
// platform resolves them by multicast DNS) for the addresses.
class DnsSdBrowser final : public ServiceBrowserBackend {
public:
    std::expected<std::vector<ResolvedService>, RemoteError>
    browse(std::string_view type, std::chrono::milliseconds timeout) override;
};

} // namespace lumivane::remote
