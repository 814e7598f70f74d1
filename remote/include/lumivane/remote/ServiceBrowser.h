#pragma once

#include "lumivane/DaemonAdvertisement.h"
#include "lumivane/remote/RemoteError.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::remote {

// One answer of the platform's responder: a service instance resolved on one interface and
// address family.
struct ResolvedService {
    std::string name;
    std::string hostName; // "machine.local"
    std::string address;  // numeric; an IPv6 link-local one carries its zone, "fe80::1%eth0"
    std::uint16_t port = 0;
    TxtEntries txt;
    bool operator==(const ResolvedService&) const = default;
};

// A daemon found on the network: every address it was resolved at, and what it advertises.
struct DiscoveredDaemon {
    std::string name;
    std::string hostName;
    std::vector<std::string> addresses; // IPv4 first, then IPv6, each once
    std::uint16_t port = 0;             // the plain-HTTP port
    DaemonAdvertisement advertisement;
    bool operator==(const DiscoveredDaemon&) const = default;
};

// The port to the platform's DNS-SD browsing: Avahi's client library on Linux, the dns_sd API
// on macOS. browse() returns what the responder found of `type` within `timeout`, ending
// earlier once the responder says it has told everything for now and every instance is
// resolved.
class ServiceBrowserBackend {
public:
    virtual ~ServiceBrowserBackend() = default;
    virtual std::expected<std::vector<ResolvedService>, RemoteError>
    browse(std::string_view type, std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<ServiceBrowserBackend> makeHostServiceBrowser();

// The daemons among the responder's answers: one per instance name and host, with the
// addresses of all its answers, sorted by name.
std::vector<DiscoveredDaemon> daemonsOf(const std::vector<ResolvedService>& answers);

// Browses for the daemons of AppConstants::mdnsServiceType.
std::expected<std::vector<DiscoveredDaemon>, RemoteError> discoverDaemons(ServiceBrowserBackend& backend,
                                                                          std::chrono::milliseconds timeout);

} // namespace lumivane::remote
