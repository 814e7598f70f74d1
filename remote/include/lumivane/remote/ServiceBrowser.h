#pragma once

#include "lumivane/DaemonAdvertisement.h"
#include "lumivane/remote/RemoteError.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// What one browse has gathered, the same for every backend: it is finished once the responder
// has told everything it knows for now and every instance it named is resolved, or it failed.
struct BrowseProgress {
    int pendingResolves = 0;
    bool allForNow = false;
    std::optional<std::string> failure;
    std::vector<ResolvedService> answers;

    bool finished() const { return failure || (allForNow && pendingResolves == 0); }

    // Calls `wait(timeLeft)` (the backend's wait for its responder, which may call back and
    // change this progress) until finished or `timeout` has passed, or until `wait` says it can
    // wait no more; then what was gathered, or the failure.
    template <typename Wait>
    std::expected<std::vector<ResolvedService>, RemoteError> complete(std::chrono::milliseconds timeout,
                                                                      Wait wait);
};

RemoteError browsingFailed(const std::string& why);

template <typename Wait>
std::expected<std::vector<ResolvedService>, RemoteError>
BrowseProgress::complete(std::chrono::milliseconds timeout, Wait wait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait(left)) {
            break;
        }
    }
    if (failure) {
        return std::unexpected(browsingFailed(*failure));
    }
    return std::move(answers);
}

// The daemons among the responder's answers: one per instance name and host, with the
// addresses of all its answers, sorted by name.
std::vector<DiscoveredDaemon> daemonsOf(const std::vector<ResolvedService>& answers);

// Browses for the daemons of AppConstants::mdnsServiceType.
std::expected<std::vector<DiscoveredDaemon>, RemoteError> discoverDaemons(ServiceBrowserBackend& backend,
                                                                          std::chrono::milliseconds timeout);

} // namespace lumivane::remote
