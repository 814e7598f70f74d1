/*
 * Checks that daemonsOf merges resolved DNS-SD answers into one DiscoveredDaemon per name and
 * host. Repeated answers collapse, addresses are gathered IPv4 first, and TXT entries become the
 * advertisement; the expected order is Desk, then a.local, then b.local.
 */
#include "lumivane/remote/ServiceBrowser.h"

#include <gtest/gtest.h>

namespace lumivane::remote {
namespace {

TEST(DaemonsOf, OneDaemonPerInstanceWithAllItsAddressesIPv4First) {
    const TxtEntries txt{
        {"version", "2.0.0"}, {"password", "required"}, {"tls-port", "5155"}, {"tls-sha256", "AB"}};
    const std::vector<ResolvedService> answers{
        {"Lumivane Server", "b.local", "fe80::1%lvs0", 5154, txt},
        {"Lumivane Server", "b.local", "192.0.2.2", 5154, txt},
        {"Lumivane Server", "b.local", "192.0.2.2", 5154, txt}, // the same, from another interface
        {"Lumivane Server", "a.local", "192.0.2.1", 5154, {}},
        {"Desk", "c.local", "", 5154, {}},
    };
    const auto daemons = daemonsOf(answers);
    ASSERT_EQ(daemons.size(), 3u);
    EXPECT_EQ(daemons[0].name, "Desk");
    EXPECT_TRUE(daemons[0].addresses.empty());
    EXPECT_EQ(daemons[1].hostName, "a.local");
    EXPECT_EQ(daemons[2].hostName, "b.local");
    EXPECT_EQ(daemons[2].addresses, (std::vector<std::string>{"192.0.2.2", "fe80::1%lvs0"}));
    EXPECT_TRUE(daemons[2].advertisement.passwordRequired);
    EXPECT_EQ(daemons[2].advertisement.tlsPort, 5155);
    EXPECT_FALSE(daemons[1].advertisement.tlsPort);
}

} // namespace
} // namespace lumivane::remote
