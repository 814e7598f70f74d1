/*
 * Checks the keys that group connections by peer and by IPv6 /64, and how ConnectionRegistry
 * admits connections under a per-peer cap and a total cap, given as the two constructor arguments.
 * When a cap is reached, admit replaces the quietest connection that is not busy, or refuses the
 * newcomer if every candidate is busy, and reports the outcome in an Admission. Handshakes carry
 * caps of their own that work the same way, measured by age. Times are passed in explicitly, so
 * the order of activity is fixed by the test.
 */
#include "lumivane/daemon/http/ConnectionRegistry.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::http {
namespace {

using Clock = ConnectionRegistry::Clock;

// Mapped IPv4 turns into dotted form, IPv6 is lowercased and compressed, and a zone suffix, by
// name or by number, is dropped. Text that does not parse comes back unchanged.
TEST(ConnectionRegistryTest, APeerIsOneAddressWithoutItsScope) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"::ffff:10.0.0.2", "10.0.0.2"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"},
        {"2001:DB8:1:2:0:0:0:1", "2001:db8:1:2::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"fe80::1%2", "fe80::1"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, peer] : cases) {
        EXPECT_EQ(peerKeyOf(address), peer) << address;
    }
}

// Unique-local fd00::/8 counts as global here. Link-local, loopback, mapped IPv4 and plain IPv4
// addresses have no /64 key.
TEST(ConnectionRegistryTest, OnlyGlobalIpv6AddressesHaveASlash64) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"fd00:1:2:3::4", "fd00:1:2:3::/64"},
        {"fe80::1%eth0", std::nullopt},
        {"::1", std::nullopt},
        {"::ffff:10.0.0.2", std::nullopt},
        {"10.0.0.2", std::nullopt},
    };
    for (const auto& [address, network] : cases) {
        EXPECT_EQ(networkKeyOf(address), network) << address;
    }
}

TEST(ConnectionRegistryTest, TheLinkLocalAddressOfAPeerHoldsItsPlacesOnWhateverInterface) {
    // A per-peer cap of 2: the same fe80::1 arriving on three interfaces yields one key, so the
    // third connection replaces the first, the one quiet for longest.
    ConnectionRegistry registry(2, 100);
    const auto now = Clock::now();
    ASSERT_TRUE(registry.admit(1, peerKeyOf("fe80::1%eth0"), now).admitted);
    ASSERT_TRUE(registry.admit(2, peerKeyOf("fe80::1%eth1"), now + std::chrono::seconds(1)).admitted);
    EXPECT_EQ(registry.admit(3, peerKeyOf("fe80::1%3"), now + std::chrono::seconds(2)).replaced, 1U);
}

class ConnectionRegistryCapsTest : public ::testing::Test {
protected:
    // Each call is a moment later than the one before.
    Clock::time_point later() { return now += std::chrono::seconds(1); }

    // Admits with the next moment, so admission order is also the order of last activity.
    ConnectionRegistry::Admission admit(ConnectionRegistry::Id id, const std::string& peer) {
        return registry.admit(id, peer, later());
    }

    // Starts at the clock's epoch; only the differences between moments matter.
    Clock::time_point now{};
    ConnectionRegistry registry{3, 6};
};

TEST_F(ConnectionRegistryCapsTest, APeerAtItsCapGivesUpItsOwnQuietestConnection) {
    ASSERT_TRUE(admit(1, "10.0.0.2").admitted);
    ASSERT_TRUE(admit(2, "10.0.0.2").admitted);
    ASSERT_TRUE(admit(3, "10.0.0.2").admitted);
    ASSERT_TRUE(admit(4, "127.0.0.1").admitted);
    // Touching 1 moves it to the newest activity, which leaves 2 as the oldest of the peer's
    // connections.
    registry.touch(1, later()); // 2 is now the quietest of 10.0.0.2

    const auto fourth = admit(5, "10.0.0.2");
    EXPECT_TRUE(fourth.admitted);
    EXPECT_EQ(fourth.replaced, 2u);
    EXPECT_EQ(registry.connectionsOf("10.0.0.2"), 3u);
    EXPECT_EQ(registry.connectionsOf("127.0.0.1"), 1u);
}

// With 1 and 2 busy, 4 can only replace 3. With 1, 2 and 4 all busy, 5 is refused and nothing is
// replaced. Once 1 is idle again, 6 replaces it.
TEST_F(ConnectionRegistryCapsTest, ABusyConnectionIsNeverGivenUpAndWhenAllAreBusyTheNewOneIsRefused) {
    for (ConnectionRegistry::Id id = 1; id <= 3; ++id) {
        ASSERT_TRUE(admit(id, "10.0.0.2").admitted);
    }
    registry.setBusy(1, true);
    registry.setBusy(2, true);
    EXPECT_EQ(admit(4, "10.0.0.2").replaced, 3u);
    registry.setBusy(4, true);
    const auto refused = admit(5, "10.0.0.2");
    EXPECT_FALSE(refused.admitted);
    EXPECT_FALSE(refused.replaced);
    EXPECT_EQ(registry.size(), 3u);

    registry.setBusy(1, false);
    EXPECT_EQ(admit(6, "10.0.0.2").replaced, 1u);
}

TEST_F(ConnectionRegistryCapsTest, AtTheTotalCapThePeerHoldingTheMostGivesUpSoLoopbackGetsIn) {
    // 10.0.0.2 holds three, 10.0.0.3 two, loopback one: the total cap of six is reached.
    for (ConnectionRegistry::Id id = 1; id <= 3; ++id) {
        ASSERT_TRUE(admit(id, "10.0.0.2").admitted);
    }
    ASSERT_TRUE(admit(4, "10.0.0.3").admitted);
    ASSERT_TRUE(admit(5, "127.0.0.1").admitted); // loopback's is the quietest of all but 1-4
    ASSERT_TRUE(admit(6, "10.0.0.3").admitted);

    const auto loopback = admit(7, "127.0.0.1");
    EXPECT_TRUE(loopback.admitted);
    EXPECT_EQ(loopback.replaced, 1u); // the quietest of the peer holding the most
    EXPECT_EQ(registry.size(), 6u);
    EXPECT_EQ(registry.connectionsOf("127.0.0.1"), 2u);

    registry.remove(7);
    // Removing an id that is already gone changes nothing.
    registry.remove(7); // twice does no harm
    EXPECT_EQ(registry.connectionsOf("127.0.0.1"), 1u);
}

// Handshakes are bounded apart from connections: two per peer, four in all, here.
TEST(ConnectionRegistryHandshakeTest, APeerGivesUpItsOldestHandshakeAndAFloodMakesRoomForOthers) {
    Clock::time_point now{};
    const auto later = [&] {
        return now += std::chrono::seconds(1);
    };
    // Connection caps of 64 and 1024 are never reached here, so only the handshake caps act.
    ConnectionRegistry registry(64, 1024, {.perPeer = 2, .total = 4});

    ASSERT_TRUE(registry.admit(1, "10.0.0.2", later(), true).admitted);
    ASSERT_TRUE(registry.admit(2, "10.0.0.2", later(), true).admitted);
    // The peer already holds two handshakes, 1 and 2, so its oldest, 1, is replaced; the
    // connection itself stays within its caps.
    const auto third = registry.admit(3, "10.0.0.2", later(), true);
    EXPECT_TRUE(third.admitted);
    EXPECT_EQ(third.replacedHandshake, 1u) << "the peer's own oldest handshake";
    EXPECT_FALSE(third.replaced);
    EXPECT_EQ(registry.handshakesOf("10.0.0.2"), 2u);

    // A finished handshake no longer counts; a plain connection never did.
    registry.handshakeDone(2);
    ASSERT_FALSE(registry.admit(4, "10.0.0.2", later(), true).replacedHandshake);
    ASSERT_FALSE(registry.admit(5, "10.0.0.2", later(), false).replacedHandshake);
    EXPECT_EQ(registry.handshakesOf("10.0.0.2"), 2u);

    // Four in all: a newcomer's handshake replaces the oldest one of the peer holding the most.
    ASSERT_TRUE(registry.admit(6, "10.0.0.3", later(), true).admitted);
    ASSERT_FALSE(registry.admit(7, "10.0.0.4", later(), true).replacedHandshake);
    EXPECT_EQ(registry.handshakes(), 4u);
    const auto newcomer = registry.admit(8, "192.168.1.9", later(), true);
    EXPECT_TRUE(newcomer.admitted);
    EXPECT_EQ(newcomer.replacedHandshake, 3u);
    EXPECT_EQ(registry.handshakes(), 4u);
    EXPECT_EQ(registry.handshakesOf("10.0.0.2"), 1u);
    EXPECT_EQ(registry.connectionsOf("10.0.0.2"), 3u) << "its finished connections stay";

    // A closed connection in its handshake leaves the count.
    registry.remove(8);
    registry.remove(8);
    EXPECT_EQ(registry.handshakes(), 3u);
    EXPECT_EQ(registry.handshakesOf("192.168.1.9"), 0u);
}

} // namespace
} // namespace lumivane::daemon::http
