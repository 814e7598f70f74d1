#pragma once

#include "lumivane/remote/ServiceBrowser.h"

namespace lumivane::remote {

// Browses and resolves with Avahi's client library over the system bus (DBUS_SYSTEM_BUS_ADDRESS,
// else the well-known socket), on a simple poll of its own for the length of one browse.
class AvahiBrowser final : public ServiceBrowserBackend {
public:
    std::expected<std::vector<ResolvedService>, RemoteError>
    browse(std::string_view type, std::chrono::milliseconds timeout) override;
};

} // namespace lumivane::remote
