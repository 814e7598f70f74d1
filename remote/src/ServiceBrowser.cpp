/*
 * Turns the answers of a service browse into a list of daemons. discoverDaemons browses for the
 * daemon's mDNS service type and passes the answers to daemonsOf. daemonsOf merges answers that
 * share a name and host name and collects their distinct addresses with IPv4 first, then sorts the
 * daemons by name and host name, so the output does not depend on the order in which answers
 * arrived.
 */
#include "lumivane/remote/ServiceBrowser.h"

#include "lumivane/Constants.h"

#include <algorithm>

namespace lumivane::remote {

RemoteError browsingFailed(const std::string& why) {
    return RemoteError{ExitStatus::unreachable,
                       "Cannot browse the network: " + why + "; name the daemon with --host"};
}

std::vector<DiscoveredDaemon> daemonsOf(const std::vector<ResolvedService>& answers) {
    std::vector<DiscoveredDaemon> daemons;
    for (const auto& answer : answers) {
        // The port and advertisement come from the first answer for each name and host pair; later
        // answers only add addresses.
        auto daemon = std::ranges::find_if(daemons, [&](const DiscoveredDaemon& known) {
            return known.name == answer.name && known.hostName == answer.hostName;
        });
        if (daemon == daemons.end()) {
            daemons.push_back(DiscoveredDaemon{.name = answer.name,
                                               .hostName = answer.hostName,
                                               .addresses = {},
                                               .port = answer.port,
                                               .advertisement = daemonAdvertisementFrom(answer.txt)});
            daemon = daemons.end() - 1;
        }
        // Empty addresses (an instance resolved without one) and repeated addresses are skipped.
        if (!answer.address.empty() &&
            std::ranges::find(daemon->addresses, answer.address) == daemon->addresses.end()) {
            daemon->addresses.push_back(answer.address);
        }
    }
    for (auto& daemon : daemons) {
        // IPv4 first: it needs no zone, and is what a user types.
        std::ranges::stable_partition(daemon.addresses, [](const std::string& address) {
            return address.find(':') == std::string::npos;
        });
    }
    std::ranges::sort(daemons, [](const DiscoveredDaemon& left, const DiscoveredDaemon& right) {
        return std::tie(left.name, left.hostName) < std::tie(right.name, right.hostName);
    });
    return daemons;
}

std::expected<std::vector<DiscoveredDaemon>, RemoteError> discoverDaemons(ServiceBrowserBackend& backend,
                                                                          std::chrono::milliseconds timeout) {
    const auto answers = backend.browse(AppConstants::mdnsServiceType, timeout);
    if (!answers) {
        return std::unexpected(answers.error());
    }
    return daemonsOf(*answers);
}

} // namespace lumivane::remote
