/*
 * Checks the conversion between a DaemonAdvertisement and its TXT entries. txtEntriesOf writes
 * version, api and password, and writes no TLS entries when the port is unset and the fingerprint
 * is empty. daemonAdvertisementFrom reads entries back. It leans toward requiring a password and
 * drops a TLS port that is not a valid number, together with its fingerprint.
 */
#include "lumivane/DaemonAdvertisement.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

const DaemonAdvertisement withTls{
    .version = "2.0.0",
    .passwordRequired = true,
    .tlsPort = 5155,
    .tlsFingerprint = "AB:CD",
    .apiVersion = "v1",
};

TEST(DaemonAdvertisement, PublishesEveryFactAndReadsItBack) {
    const TxtEntries entries = txtEntriesOf(withTls);
    EXPECT_EQ(entries, (TxtEntries{{"version", "2.0.0"},
                                   {"api", "v1"},
                                   {"password", "required"},
                                   {"tls-port", "5155"},
                                   {"tls-sha256", "AB:CD"}}));
    // Reading the entries back gives the original, so "required" maps to true and "5155" maps to
    // port 5155.
    EXPECT_EQ(daemonAdvertisementFrom(entries), withTls);
}

TEST(DaemonAdvertisement, WithoutTlsNamesNoPortAndNoFingerprint) {
    DaemonAdvertisement plain = withTls;
    plain.tlsPort.reset();
    plain.tlsFingerprint.clear();
    plain.passwordRequired = false;
    const TxtEntries entries = txtEntriesOf(plain);
    // A passwordRequired of false is written as "none".
    EXPECT_EQ(entries, (TxtEntries{{"version", "2.0.0"}, {"api", "v1"}, {"password", "none"}}));
    EXPECT_EQ(daemonAdvertisementFrom(entries), plain);
}

TEST(DaemonAdvertisement, ReadsWhatTheNetworkSaysConservatively) {
    struct Case {
        TxtEntries entries;
        bool passwordRequired;
        std::optional<std::uint16_t> tlsPort;
    };
    // Entries without version or api still produce an advertisement; only the password flag and
    // the port are checked. Port 0 is refused, 70000 does not fit in 16 bits, and 51a has a
    // trailing letter.
    const Case cases[] = {
        // Anything but "none" may mean a password: never promise less protection.
        {{{"password", "yes"}}, true, std::nullopt},
        {{{"password", ""}}, true, std::nullopt},
        {{{"password", "none"}}, false, std::nullopt},
        // A port that is not one, and its fingerprint with it, are dropped.
        {{{"password", "none"}, {"tls-port", "0"}, {"tls-sha256", "AB"}}, false, std::nullopt},
        {{{"password", "none"}, {"tls-port", "70000"}}, false, std::nullopt},
        {{{"password", "none"}, {"tls-port", "51a"}}, false, std::nullopt},
        {{{"password", "none"}, {"tls-port", "443"}, {"unknown", "x"}}, false, 443},
    };
    for (const auto& testCase : cases) {
        const auto read = daemonAdvertisementFrom(testCase.entries);
        EXPECT_EQ(read.passwordRequired, testCase.passwordRequired);
        EXPECT_EQ(read.tlsPort, testCase.tlsPort);
        // Whenever the port is dropped, the fingerprint must be empty too, even when tls-sha256
        // was present.
        if (!read.tlsPort) {
            EXPECT_EQ(read.tlsFingerprint, "");
        }
    }
}

} // namespace
} // namespace lumivane
