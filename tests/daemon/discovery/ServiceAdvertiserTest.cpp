/*
 * Checks ServiceAdvertiser on its own by giving it a fake backend that records each publish, TXT
 * update and withdrawal and exposes the listener the advertiser passed in. The test then plays the
 * responder by calling advertised and responderUnavailable on that listener directly, and reads
 * the results right after each call. Log lines collect in a vector and are counted by fragment.
 * The last test covers alternativeServiceName, which picks the next name after a collision.
 */
#include "lumivane/daemon/discovery/ServiceAdvertiser.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace lumivane::daemon::discovery {
namespace {

// Writes down what the advertiser asked, and lets the test play the responder.
struct RecordedCalls {
    // Each registration passed to publish, in call order.
    std::vector<ServiceRegistration> published;
    std::vector<TxtEntries> updates;
    int withdrawals = 0;
    // Raised by each backend's constructor and lowered by its destructor, so 0 after stop shows
    // that the advertiser destroyed its backend.
    int backendsAlive = 0;
};

class FakeBackend final : public AdvertisementBackend {
public:
    FakeBackend(Listener& listener, RecordedCalls& calls) : listener_(listener), calls_(calls) {
        ++calls_.backendsAlive;
    }
    ~FakeBackend() override { --calls_.backendsAlive; }
    void publish(const ServiceRegistration& registration) override {
        calls_.published.push_back(registration);
    }
    void updateText(const TxtEntries& txt) override { calls_.updates.push_back(txt); }
    void withdraw() override { ++calls_.withdrawals; }
    std::string_view responderName() const override { return "fake"; }
    // Public so that tests can reach the advertiser's listener through the backend pointer.
    Listener& listener_;

private:
    RecordedCalls& calls_;
};

class ServiceAdvertiserTest : public ::testing::Test {
protected:
    RecordedCalls calls;
    // Set by the factory when the advertiser creates a backend; it does not own the backend and
    // must not be used once stop has destroyed it.
    FakeBackend* backend = nullptr;
    std::vector<std::string> log;
    // Last, so that it goes first, while what its backend writes to is still there.
    ServiceAdvertiser advertiser{[this](const std::string& line) { log.push_back(line); },
                                 [this](AdvertisementBackend::Listener& listener) {
                                     auto made = std::make_unique<FakeBackend>(listener, calls);
                                     backend = made.get();
                                     return made;
                                 }};

    const DaemonAdvertisement facts{.version = "2.0.0",
                                    .passwordRequired = false,
                                    .tlsPort = 5155,
                                    .tlsFingerprint = "AB:CD",
                                    .apiVersion = "v1"};

    std::size_t linesContaining(const std::string& fragment) const {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }
};

// The registration uses the fixed name and type, the plain port passed to start, and
// txtEntriesOf(facts). The log line appears only once the listener confirms the advertisement.
TEST_F(ServiceAdvertiserTest, PublishesTheFixedTypeAndNameOnThePlainPortWithTheFacts) {
    advertiser.start(5154, facts);
    ASSERT_EQ(calls.published.size(), 1u);
    EXPECT_EQ(calls.published[0],
              (ServiceRegistration{
                  .name = "Lumivane Server", .type = "_lvs._tcp", .port = 5154, .txt = txtEntriesOf(facts)}));
    backend->listener_.advertised("Lumivane Server", "desk");
    EXPECT_EQ(linesContaining("Advertised on the network as \"Lumivane Server\" (_lvs._tcp, port 5154)"), 1u);
}

// Setting the same value sends nothing. A change sends one update carrying the full new TXT
// entries and updates the registration too. The final true then false adds just one update: 1 + 0
// + 1 = 2.
TEST_F(ServiceAdvertiserTest, UpdatesTheTxtRecordOnlyWhenProtectionReallyChanges) {
    advertiser.start(5154, facts);
    advertiser.setPasswordRequired(false);
    EXPECT_TRUE(calls.updates.empty());

    advertiser.setPasswordRequired(true);
    ASSERT_EQ(calls.updates.size(), 1u);
    DaemonAdvertisement protectedFacts = facts;
    protectedFacts.passwordRequired = true;
    EXPECT_EQ(calls.updates[0], txtEntriesOf(protectedFacts));
    EXPECT_EQ(advertiser.registration()->txt, txtEntriesOf(protectedFacts));
    EXPECT_EQ(linesContaining("a password is required"), 1u);

    advertiser.setPasswordRequired(true);
    advertiser.setPasswordRequired(false);
    EXPECT_EQ(calls.updates.size(), 2u);
}

// Five reports of the same absence give one line. After an advertisement, the next absence counts
// as new, so two more reports add one line, for two in total.
TEST_F(ServiceAdvertiserTest, LogsAnAbsentResponderOnceForEachAbsence) {
    advertiser.start(5154, facts);
    for (int attempt = 0; attempt < 5; ++attempt) {
        backend->listener_.responderUnavailable("avahi-daemon is not running");
    }
    EXPECT_EQ(linesContaining("Not advertised on the network: avahi-daemon is not running"), 1u);

    backend->listener_.advertised("Lumivane Server", "desk");
    backend->listener_.responderUnavailable("avahi-daemon is not running");
    backend->listener_.responderUnavailable("avahi-daemon is not running");
    EXPECT_EQ(linesContaining("Not advertised on the network"), 2u);
    backend->listener_.advertised("Lumivane Server", "desk");
    EXPECT_EQ(linesContaining("Advertised on the network as"), 2u);
}

// A confirmed name that differs from the requested one is logged as a collision and becomes the
// registration's name.
TEST_F(ServiceAdvertiserTest, SaysWhichNameItTookAfterACollision) {
    advertiser.start(5154, facts);
    backend->listener_.advertised("Lumivane Server #2", "desk");
    EXPECT_EQ(
        linesContaining("The name \"Lumivane Server\" is taken on the network; advertised as \"Lumivane "
                        "Server #2\""),
        1u);
    EXPECT_EQ(advertiser.registration()->name, "Lumivane Server #2");
    EXPECT_EQ(advertiser.publishedHostName(), "desk");
    // The responder renamed the host after a collision of its own: the name under .local follows.
    backend->listener_.advertised("Lumivane Server #2", "desk-2");
    EXPECT_EQ(advertiser.publishedHostName(), "desk-2");
    // The same name again (a repeated confirmation) is not news.
    backend->listener_.advertised("Lumivane Server #2", "desk-2");
    // Only the collision line was written: neither the host rename nor the repeated confirmation
    // logged anything.
    EXPECT_EQ(log.size(), 1u);
}

// Stop withdraws once, destroys the backend, logs the withdrawal and clears the registration;
// later protection changes publish nothing.
TEST_F(ServiceAdvertiserTest, StopWithdrawsAndLetsTheBackendGo) {
    advertiser.start(5154, facts);
    backend->listener_.advertised("Lumivane Server", "desk");
    advertiser.stop();
    EXPECT_EQ(calls.withdrawals, 1);
    EXPECT_EQ(calls.backendsAlive, 0);
    EXPECT_EQ(linesContaining("Network advertisement withdrawn"), 1u);
    EXPECT_FALSE(advertiser.registration());
    // Nothing is published after a stop.
    advertiser.setPasswordRequired(true);
    EXPECT_TRUE(calls.updates.empty());
}

// A trailing " #N" with a plain number counts on, so #9 becomes #10. A bare "#", a leading zero as
// in "#02", or a non-number as in "#x" keeps the name whole and appends " #2".
TEST(AlternativeServiceName, CountsOnFromTheNameAsAvahiDoes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Lumivane Server", "Lumivane Server #2"},         {"Lumivane Server #2", "Lumivane Server #3"},
        {"Lumivane Server #9", "Lumivane Server #10"},     {"Lumivane Server #", "Lumivane Server # #2"},
        {"Lumivane Server #02", "Lumivane Server #02 #2"}, {"Lumivane Server #x", "Lumivane Server #x #2"},
    };
    for (const auto& [name, next] : cases) {
        EXPECT_EQ(alternativeServiceName(name), next) << name;
    }
}

} // namespace
} // namespace lumivane::daemon::discovery
