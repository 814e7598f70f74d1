// Both DNS-SD backends behind the one advertiser, against a real avahi-daemon on a private
// network: the Avahi client library, and the dns_sd API through Avahi's compatibility library.

#include "PrivateDnsSdNetwork.h"
#include "WaitUntil.h"
#include "lumivane/daemon/discovery/AvahiAdvertisementBackend.h"
#include "lumivane/daemon/discovery/DnsSdAdvertisementBackend.h"
#include "lumivane/daemon/discovery/ServiceAdvertiser.h"

#include <gtest/gtest.h>
#include <mutex>

namespace lumivane::daemon::discovery {
namespace {

using lumivane::testing::BrowsedService;
using lumivane::testing::PrivateDnsSdNetwork;
using lumivane::testing::waitUntil;

// Pairs a printable name with the factory that the advertiser uses to create its backend, so one
// set of tests runs against both backends.
struct BackendCase {
    const char* name;
    ServiceAdvertiser::BackendFactory make;
};

const BackendCase backends[] = {
    {"Avahi",
     [](AdvertisementBackend::Listener& listener) -> std::unique_ptr<AdvertisementBackend> {
         return std::make_unique<AvahiAdvertisementBackend>(listener);
     }},
    {"DnsSd",
     [](AdvertisementBackend::Listener& listener) -> std::unique_ptr<AdvertisementBackend> {
         return std::make_unique<DnsSdAdvertisementBackend>(listener, std::chrono::milliseconds(300));
     }},
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const BackendCase& backend, std::ostream* out) {
    *out << backend.name;
}

// The log lines, written from the backend's thread.
class Log {
public:
    // Backends call the logger from their own thread while the test thread polls count and text,
    // so every access to the lines takes the same mutex.
    void add(const std::string& line) {
        const std::lock_guard guard(lock);
        lines_.push_back(line);
    }
    // Counts the lines containing the fragment; the tests poll this through waitUntil until the
    // backend's thread has logged.
    std::size_t count(const std::string& fragment) const {
        const std::lock_guard guard(lock);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(),
                          [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
    }
    std::string text() const {
        const std::lock_guard guard(lock);
        std::string all;
        for (const auto& line : lines_) {
            all += line + "\n";
        }
        return all;
    }

private:
    // Mutable so the const readers can still lock.
    mutable std::mutex lock;
    std::vector<std::string> lines_;
};

// Runs each test against a real avahi-daemon on the private network, with the backend chosen by
// the parameter.
class AdvertisementBackends : public lumivane::testing::PrivateDnsSdNetworkTest,
                              public ::testing::WithParamInterface<BackendCase> {
protected:
    ServiceAdvertiser makeAdvertiser() {
        // Every log line goes into this fixture's log; the backend comes from the current
        // parameter's factory.
        return ServiceAdvertiser([this](const std::string& line) { log.add(line); }, GetParam().make);
    }

    // Among browsed services, ours is the one with the expected name on plain port 5154; the
    // collision test passes the renamed name.
    static bool ours(const BrowsedService& service, const std::string& name = "Lumivane Server") {
        return service.name == name && service.port == 5154;
    }

    // The TXT entries checked below come from these facts: passwordRequired false gives
    // password=none, tlsPort gives tls-port=5155, tlsFingerprint gives tls-sha256.
    const DaemonAdvertisement facts{.version = "2.0.0",
                                    .passwordRequired = false,
                                    .tlsPort = 5155,
                                    .tlsFingerprint = "AB:CD:EF",
                                    .apiVersion = "v1"};
    Log log;
};

// Browses until the service appears, checks its type, address, host and TXT entries, then expects
// exactly one "Advertised" line and, after stop, that the service disappears.
TEST_P(AdvertisementBackends, AdvertisesTheServiceWithItsTxtRecordAndWithdrawsItOnStop) {
    ServiceAdvertiser advertiser = makeAdvertiser();
    advertiser.start(5154, facts);
    const auto found = network->waitForService([](const BrowsedService& service) { return ours(service); });
    // On failure, prints the advertiser's log and avahi-daemon's log.
    ASSERT_TRUE(found) << log.text() << network->avahiLog();
    EXPECT_EQ(found->type, "_lvs._tcp");
    EXPECT_EQ(found->address, PrivateDnsSdNetwork::address);
    EXPECT_EQ(found->hostName, PrivateDnsSdNetwork::hostName);
    for (const char* entry :
         {"version=2.0.0", "api=v1", "password=none", "tls-port=5155", "tls-sha256=AB:CD:EF"}) {
        EXPECT_TRUE(found->hasTxt(entry)) << entry;
    }
    EXPECT_TRUE(waitUntil([&] { return log.count("Advertised on the network as \"Lumivane Server\"") == 1; }))
        << log.text();

    advertiser.stop();
    EXPECT_TRUE(network->waitUntilGone("Lumivane Server"));
}

// Switching protection on and off must show up in the browsed TXT record each time, and the other
// entries, such as the fingerprint, must survive the update.
TEST_P(AdvertisementBackends, UpdatesTheTxtRecordWhenProtectionIsSwitched) {
    ServiceAdvertiser advertiser = makeAdvertiser();
    advertiser.start(5154, facts);
    ASSERT_TRUE(network->waitForService([](const BrowsedService& service) { return ours(service); }));

    advertiser.setPasswordRequired(true);
    EXPECT_TRUE(network->waitForService(
        [](const BrowsedService& service) { return ours(service) && service.hasTxt("password=required"); }));
    advertiser.setPasswordRequired(false);
    const auto back = network->waitForService(
        [](const BrowsedService& service) { return ours(service) && service.hasTxt("password=none"); });
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasTxt("tls-sha256=AB:CD:EF"));
}

// Another service already holds "Lumivane Server" on port 6000, so the advertiser must end up on
// "Lumivane Server #2", log the collision once, and report the new name in its registration.
TEST_P(AdvertisementBackends, TakesTheAlternativeNameWhenTheNameIsTaken) {
    const auto other = network->publish("Lumivane Server", "_lvs._tcp", 6000);
    ASSERT_TRUE(network->waitForService([](const BrowsedService& service) {
        return service.name == "Lumivane Server" && service.port == 6000;
    })) << other->log()
        << network->avahiLog();

    ServiceAdvertiser advertiser = makeAdvertiser();
    advertiser.start(5154, facts);
    const auto renamed = network->waitForService(
        [](const BrowsedService& service) { return ours(service, "Lumivane Server #2"); });
    ASSERT_TRUE(renamed) << log.text();
    EXPECT_TRUE(renamed->hasTxt("version=2.0.0"));
    EXPECT_TRUE(waitUntil([&] {
        return log.count("is taken on the network; advertised as \"Lumivane Server #2\"") == 1;
    })) << log.text();
    EXPECT_EQ(advertiser.registration()->name, "Lumivane Server #2");
}

// After avahi-daemon stops, the absence is logged once; after it restarts, the service comes back
// with the protection change, and a second "Advertised" line follows the first.
TEST_P(AdvertisementBackends, AdvertisesAgainAfterAvahiRestarts) {
    ServiceAdvertiser advertiser = makeAdvertiser();
    advertiser.start(5154, facts);
    ASSERT_TRUE(network->waitForService([](const BrowsedService& service) { return ours(service); }));

    network->stopAvahi();
    EXPECT_TRUE(waitUntil([&] { return log.count("Not advertised on the network") == 1; })) << log.text();
    ASSERT_TRUE(network->startAvahi());
    // What changed while avahi-daemon was away is published when it is back.
    advertiser.setPasswordRequired(true);
    EXPECT_TRUE(network->waitForService([](const BrowsedService& service) {
        return ours(service) && service.hasTxt("password=required");
    })) << log.text();
    EXPECT_TRUE(waitUntil([&] { return log.count("Advertised on the network as") == 2; })) << log.text();
}

// Starting with no avahi-daemon, the advertiser must log the absence once, keep waiting, and
// advertise once the daemon is running.
TEST_P(AdvertisementBackends, WaitsForAvahiThatIsNotRunningAndLogsThatOnce) {
    network->stopAvahi();
    ServiceAdvertiser advertiser = makeAdvertiser();
    advertiser.start(5154, facts);
    EXPECT_TRUE(waitUntil([&] { return log.count("Not advertised on the network") == 1; })) << log.text();

    ASSERT_TRUE(network->startAvahi());
    EXPECT_TRUE(network->waitForService([](const BrowsedService& service) { return ours(service); }))
        << log.text();
    EXPECT_TRUE(waitUntil([&] { return log.count("Advertised on the network as") == 1; })) << log.text();
    // However many times the backend tried meanwhile, the absence was logged once.
    EXPECT_EQ(log.count("Not advertised on the network"), 1u) << log.text();
}

// The empty prefix leaves the test names as the backend names, Avahi and DnsSd.
INSTANTIATE_TEST_SUITE_P(, AdvertisementBackends, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<BackendCase>& backend) {
                             return std::string(backend.param.name);
                         });

} // namespace
} // namespace lumivane::daemon::discovery
