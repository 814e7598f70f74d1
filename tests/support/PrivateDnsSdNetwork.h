#pragma once

#include "ChildProcess.h"
#include "PrivateBusDaemon.h"
#include "TemporaryDirectory.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::testing {

// A service as avahi-browse resolved it.
struct BrowsedService {
    std::string name;
    std::string type;
    std::string hostName;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::string> txt; // "key=value", as published
    bool hasTxt(const std::string& entry) const;
};

// DNS-SD of the test's own: a network namespace with one veth pair (multicast, an address of
// the documentation range 192.0.2.0/24, nothing routed out), a mount namespace whose /run is a
// fresh tmpfs (so avahi-daemon's runtime folder is the test's), a dbus-daemon of the test's
// standing in for the system bus (DBUS_SYSTEM_BUS_ADDRESS points every child at it), and
// avahi-daemon on it, started, stopped and restarted at will. Nothing of the machine changes.
class PrivateDnsSdNetwork {
public:
    static constexpr const char* interfaceName = "lvs0";
    static constexpr const char* address = "192.0.2.1";
    static constexpr const char* hostName = "lvs-test-host.local";
    // How long a wait for the bus, avahi-daemon or the network may last before the test gives
    // up: a bound for a broken build on a loaded machine, nothing measured.
    static constexpr std::chrono::seconds patience{60};

    // Moves the whole test process into new network and mount namespaces and lays the network
    // out. Call it first in main(), while the process has a single thread. The reason when the
    // kernel, the privileges or the tools do not allow it.
    static std::optional<std::string> enterNamespaces();
    // The reason enterNamespaces() gave, for tests to skip with.
    static const std::optional<std::string>& unavailableReason();

    // Starts the bus and avahi-daemon; failure() says when one of them did not come up.
    PrivateDnsSdNetwork();
    PrivateDnsSdNetwork(const PrivateDnsSdNetwork&) = delete;
    PrivateDnsSdNetwork& operator=(const PrivateDnsSdNetwork&) = delete;
    ~PrivateDnsSdNetwork();

    // Why the bus or avahi-daemon did not start, with what they wrote; nothing when both serve.
    const std::optional<std::string>& failure() const { return failure_; }

    // Starts avahi-daemon and waits until it serves; false when it did not come up.
    bool startAvahi();
    void stopAvahi();
    std::string avahiLog() const;

    // `avahi-browse --resolve --terminate` of `type`.
    std::vector<BrowsedService> browse(const std::string& type = "_lvs._tcp") const;
    // Waits until a browse finds a service that `accept` takes; that service.
    template <typename Accept>
    std::optional<BrowsedService> waitForService(Accept accept, const std::string& type = "_lvs._tcp") const;
    // Waits until a browse finds no service named `name`.
    bool waitUntilGone(const std::string& name, const std::string& type = "_lvs._tcp") const;

    // avahi-publish of a service with its TXT entries ("key=value"), for as long as the object
    // lives.
    std::unique_ptr<ChildProcess> publish(const std::string& name, const std::string& type,
                                          std::uint16_t port, const std::vector<std::string>& txt = {}) const;

    const TemporaryDirectory& folder() const { return folder_; }

private:
    TemporaryDirectory folder_;
    std::unique_ptr<PrivateBusDaemon> bus_;
    std::unique_ptr<ChildProcess> avahi_;
    int avahiStarts_ = 0;
    std::optional<std::string> failure_;
};

// A test on the private network: skipped with the reason where the machine cannot make it,
// failed at once where its bus or avahi-daemon does not start.
class PrivateDnsSdNetworkTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::unique_ptr<PrivateDnsSdNetwork> network;
};

template <typename Accept>
std::optional<BrowsedService> PrivateDnsSdNetwork::waitForService(Accept accept,
                                                                  const std::string& type) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& service : browse(type)) {
            if (accept(service)) {
                return service;
            }
        }
    }
    return std::nullopt;
}

} // namespace lumivane::testing
