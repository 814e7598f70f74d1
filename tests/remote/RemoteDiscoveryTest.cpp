// Discovery on a private network of the test's own (avahi-daemon on a bus of its own, in network
// and mount namespaces): the real daemon advertises itself, lvs-remote finds it, and both
// browsing backends read what it published.

#include "DaemonProcess.h"
#include "PrivateDnsSdNetwork.h"
#include "RemoteRun.h"
#include "TemporaryDirectory.h"
#include "TerminalSafety.h"
#include "WaitUntil.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/ApiModels.h"
#include "lumivane/remote/AvahiBrowser.h"
#include "lumivane/remote/DnsSdBrowser.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using testing::DaemonProcess;
using testing::DaemonStart;
using testing::PrivateDnsSdNetwork;
using testing::readFile;
using testing::RemoteInvocation;
using testing::RemoteRun;
using testing::TemporaryDirectory;
using testing::waitUntil;

// The API password of the daemons that have one.
constexpr const char* apiPassword = "a password";

// A daemon with fake action ports listening on every address of the private network; with
// `protectedApi`, it has the password apiPassword (the daemon takes no control without one).
struct AdvertisedDaemon {
    // Starts the fake-actions daemon with its logs and config under daemonFolder. With
    // protectedApi, api-auth.json holding apiPassword is written into that config folder before
    // the process starts.
    explicit AdvertisedDaemon(const std::filesystem::path& daemonFolder, bool protectedApi = false)
        : folder(daemonFolder) {
        if (protectedApi) {
            std::filesystem::create_directories(folder / "config");
            const auto config = ApiAuthConfigWriter::makeConfig(true, apiPassword);
            // A failure here is only recorded; the daemon still starts, and it starts without a
            // password.
            if (!config || !ApiAuthConfigWriter::write(*config, folder / "config" / "api-auth.json")) {
                ADD_FAILURE() << "cannot write api-auth.json";
            }
        }
        DaemonStart start;
        start.executable = LVS_FAKE_ACTIONS_DAEMON;
        start.arguments = {"--listen", "0.0.0.0", "--port", "0"};
        // The fake daemon records the actions it takes in actions.txt; tests read that file to
        // tell whether a command reached it.
        start.environment = {"LVS_FAKE_ACTIONS_LOG=" + (folder / "actions.txt").string()};
        process = std::make_unique<DaemonProcess>(folder / "logs", folder / "config", start);
        // port and tlsPort stay 0 when the daemon never reports listening, which is why tests
        // assert on port first.
        if (const auto listening = process->waitForListening()) {
            port = *listening;
            tlsPort = *process->tlsPort();
        }
    }
    std::string fingerprint() const {
        // Trailing newlines are stripped so the text compares equal to the tls-sha256 TXT value
        // and the JSON tlsFingerprint.
        std::string text = readFile(folder / "config" / "tls-fingerprint.txt");
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    std::string log() const { return testing::daemonLog(folder / "logs"); }

    std::filesystem::path folder;
    std::unique_ptr<DaemonProcess> process;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
};

class RemoteDiscoveryTest : public testing::PrivateDnsSdNetworkTest {
protected:
    // Waits until the daemon's log holds `count` lines with `fragment`: the daemon logs from
    // its responder's thread, which may lag behind what the network already shows.
    static bool waitForLogLines(const AdvertisedDaemon& daemon, const std::string& fragment,
                                std::size_t count) {
        // The count must match exactly, so a surplus of matching lines also keeps this waiting
        // until the patience runs out.
        return waitUntil([&] { return testing::linesContaining(daemon.log(), fragment).size() == count; },
                         PrivateDnsSdNetwork::patience);
    }

    // Runs lvs-remote as a separate process with its home inside the test folder, so pins land
    // under folder/home/.config. LVS_PASSWORD carries apiPassword on every run, whether or not the
    // daemon has a password.
    RemoteRun remote(const std::vector<std::string>& arguments) const {
        return testing::runRemote(
            RemoteInvocation{.home = folder / "home",
                             .environment = {"LVS_PASSWORD=" + std::string(apiPassword)}},
            arguments);
    }

    // `lvs-remote list --json` until `accept` takes the list.
    nlohmann::json waitForList(const std::function<bool(const nlohmann::json&)>& accept) const {
        nlohmann::json list;
        waitUntil(
            [&] {
                // A two-second browse per try lets waitUntil try several times within its
                // patience.
                const RemoteRun run = remote({"list", "--json", "--browse-timeout", "2"});
                // A failed run gives a null json, whose size is 0. The last list read is returned
                // even when accept never took it, so callers assert on whatever was seen.
                list = run.exitStatus == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
                return accept(list);
            },
            PrivateDnsSdNetwork::patience);
        return list;
    }

    // Holds each daemon's folder and the remote's home, one per test.
    TemporaryDirectory folder;
};

TEST_F(RemoteDiscoveryTest, ListShowsTheDaemonAsItAdvertisesItself) {
    AdvertisedDaemon daemon(folder / "one");
    ASSERT_NE(daemon.port, 0) << daemon.log();
    // Waits because the advertisement can appear on the network some time after the daemon starts
    // listening.
    const auto list = waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    ASSERT_EQ(list.size(), 1u) << daemon.log() << network->avahiLog();
    const auto& entry = list[0];
    // The default instance name, with the private network's host name and its single address.
    EXPECT_EQ(entry["name"], "Lumivane Server");
    EXPECT_EQ(entry["hostName"], PrivateDnsSdNetwork::hostName);
    EXPECT_EQ(entry["addresses"], nlohmann::json({PrivateDnsSdNetwork::address}));
    EXPECT_EQ(entry["port"], daemon.port);
    EXPECT_EQ(entry["tlsPort"], daemon.tlsPort);
    EXPECT_EQ(entry["tlsFingerprint"], daemon.fingerprint());
    EXPECT_EQ(entry["version"], "2.0.0");
    EXPECT_EQ(entry["apiVersion"], "v1");
    EXPECT_EQ(entry["passwordRequired"], false);

    const RemoteRun text = remote({"list"});
    EXPECT_EQ(text.exitStatus, 0);
    // The text form shows the same fields one per line, with the TLS port in brackets after the
    // port.
    for (const std::string& line :
         {std::string("Lumivane Server\n"), std::string("  host:      lvs-test-host.local\n"),
          std::string("  addresses: 192.0.2.1\n"),
          "  port:      " + std::to_string(daemon.port) + " (TLS " + std::to_string(daemon.tlsPort) + ")\n",
          std::string("  version:   2.0.0\n"), std::string("  password:  not required\n")}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    }
    // avahi-browse sees the same record.
    const auto browsed = network->waitForService([&](const testing::BrowsedService& service) {
        return service.port == daemon.port && service.hasTxt("tls-port=" + std::to_string(daemon.tlsPort));
    });
    ASSERT_TRUE(browsed);
    EXPECT_TRUE(browsed->hasTxt("tls-sha256=" + daemon.fingerprint()));
}

TEST_F(RemoteDiscoveryTest, ACommandWithoutHostGoesToTheOnlyDaemonOverTls) {
    // Protected, because the daemon takes control only when it has a password.
    AdvertisedDaemon daemon(folder / "one", true);
    waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    // --trust-new accepts the certificate on first contact. The lock must reach the daemon and
    // show up in actions.txt.
    const RemoteRun run = remote({"--trust-new", "lock"});
    EXPECT_EQ(run.exitStatus, 0) << run.err << daemon.log();
    EXPECT_EQ(readFile(folder / "one" / "actions.txt"), "lock\n");
    // Pinned under the host's advertised name, which outlives its address, whatever the port.
    const auto pins = nlohmann::json::parse(
        readFile(folder / "home" / ".config" / "lumivane-server" / "known-daemons.json"));
    // The pins file maps the advertised host name to the fingerprint; neither the address nor the
    // port appears in it.
    EXPECT_EQ(pins, nlohmann::json({{"lvs-test-host.local", daemon.fingerprint()}}));
}

TEST_F(RemoteDiscoveryTest, AnAdvertisementOfAPinnedHostAtAnotherPortIsNoFirstContact) {
    std::string pinned;
    {
        // The inner scope ends this daemon after its fingerprint is pinned under
        // lvs-test-host.local. waitUntilGone confirms the advertisement was withdrawn before the
        // next daemon starts on the same host.
        AdvertisedDaemon daemon(folder / "one", true);
        waitForList([](const nlohmann::json& found) { return found.size() == 1; });
        ASSERT_EQ(remote({"--trust-new", "lock"}).exitStatus, 0) << daemon.log();
        pinned = daemon.fingerprint();
    }
    ASSERT_TRUE(network->waitUntilGone("Lumivane Server"));
    // Something else on that host advertises itself, with its own certificate and port.
    AdvertisedDaemon impostor(folder / "two");
    const auto list = waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0]["tlsPort"], impostor.tlsPort);
    const RemoteRun refused = remote({"--trust-new", "lock"});
    // Even with --trust-new, a host that is already pinned is not first contact. The command exits
    // 6, prints the pinned fingerprint, and no action reaches the new daemon.
    EXPECT_EQ(refused.exitStatus, 6) << refused.err;
    EXPECT_NE(refused.err.find("pinned:    " + pinned), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "two" / "actions.txt"));
}

TEST_F(RemoteDiscoveryTest, TheAdvertisementFollowsTheProtectionSwitch) {
    AdvertisedDaemon daemon(folder / "one");
    // Starts unprotected and waits for that to be advertised before switching.
    waitForList([](const nlohmann::json& found) {
        return found.size() == 1 && found[0]["passwordRequired"] == false;
    });

    const auto config = ApiAuthConfigWriter::makeConfig(true, apiPassword);
    ASSERT_TRUE(config);
    // Rewriting api-auth.json while the daemon runs must change the advertised passwordRequired
    // without a restart.
    ASSERT_TRUE(ApiAuthConfigWriter::write(*config, folder / "one" / "config" / "api-auth.json"));
    auto list = waitForList([](const nlohmann::json& found) {
        return found.size() == 1 && found[0]["passwordRequired"] == true;
    });
    EXPECT_EQ(list.size(), 1u) << daemon.log();
    EXPECT_EQ(list[0]["passwordRequired"], true);

    ASSERT_TRUE(ApiAuthConfigWriter::write(*ApiAuthConfigWriter::makeConfig(false, ""),
                                           folder / "one" / "config" / "api-auth.json"));
    list = waitForList([](const nlohmann::json& found) {
        return found.size() == 1 && found[0]["passwordRequired"] == false;
    });
    EXPECT_EQ(list[0]["passwordRequired"], false);
    // One update line per switch, so exactly two.
    EXPECT_TRUE(waitForLogLines(daemon, "Network advertisement updated", 2)) << daemon.log();
}

TEST_F(RemoteDiscoveryTest, ASecondDaemonTakesTheNextNameAndCommandsAskWhichOne) {
    AdvertisedDaemon first(folder / "one");
    waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    // Same host and service type, so the second registration collides with the first name.
    AdvertisedDaemon second(folder / "two");
    const auto list = waitForList([](const nlohmann::json& found) { return found.size() == 2; });
    ASSERT_EQ(list.size(), 2u) << second.log();
    EXPECT_EQ(list[0]["name"], "Lumivane Server");
    // The second daemon is advertised with " #2" added to the name, and the list shows the first
    // name first.
    EXPECT_EQ(list[1]["name"], "Lumivane Server #2");
    EXPECT_EQ(list[1]["port"], second.port);
    EXPECT_TRUE(waitForLogLines(
        second, "The name \"Lumivane Server\" is taken on the network; advertised as \"Lumivane Server #2\"",
        1))
        << second.log();

    // With two daemons and no --host, lock exits 2 and lists each daemon with a --host hint built
    // from its address.
    const RemoteRun ambiguous = remote({"--trust-new", "lock"});
    EXPECT_EQ(ambiguous.exitStatus, 2);
    EXPECT_NE(ambiguous.err.find("Several daemons found on the network; choose one with --host"),
              std::string::npos);
    EXPECT_NE(ambiguous.err.find("\"Lumivane Server #2\" on lvs-test-host.local: --host 192.0.2.1"),
              std::string::npos)
        << ambiguous.err;
}

TEST_F(RemoteDiscoveryTest, TheDaemonIsAdvertisedAgainAfterAvahiRestartsAndWithdrawnWhenItStops) {
    AdvertisedDaemon daemon(folder / "one");
    waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    // After avahi-daemon restarts, the daemon must register again, logging the advertisement line
    // a second time.
    network->stopAvahi();
    ASSERT_TRUE(network->startAvahi());
    const auto list = waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    EXPECT_EQ(list.size(), 1u) << daemon.log();
    EXPECT_TRUE(waitForLogLines(daemon, "Advertised on the network as", 2)) << daemon.log();

    // SIGTERM must end the daemon with status 0 and withdraw the record, logging the withdrawal
    // once.
    EXPECT_EQ(daemon.process->stop(SIGTERM), 0);
    EXPECT_TRUE(network->waitUntilGone("Lumivane Server"));
    EXPECT_EQ(testing::linesContaining(daemon.log(), "Network advertisement withdrawn").size(), 1u);
}

TEST_F(RemoteDiscoveryTest, WithoutDaemonsOrAvahiTheErrorsSaySo) {
    // With no daemon, list still succeeds and prints a message, while a command that needs a
    // daemon exits 4.
    const RemoteRun none = remote({"list", "--browse-timeout", "1"});
    EXPECT_EQ(none.exitStatus, 0);
    EXPECT_EQ(none.out, "No daemon found on the network.\n");
    const RemoteRun nowhere = remote({"status", "--browse-timeout", "1"});
    EXPECT_EQ(nowhere.exitStatus, 4);
    EXPECT_NE(nowhere.err.find("No daemon found on the network; name one with --host"), std::string::npos);

    // Without avahi-daemon, list itself fails with status 4.
    network->stopAvahi();
    const RemoteRun noAvahi = remote({"list"});
    EXPECT_EQ(noAvahi.exitStatus, 4);
    EXPECT_NE(noAvahi.err.find("Cannot browse the network: avahi-daemon cannot be reached"),
              std::string::npos)
        << noAvahi.err;

    // The daemon serves without avahi-daemon and says so once.
    AdvertisedDaemon daemon(folder / "one");
    ASSERT_NE(daemon.port, 0);
    EXPECT_TRUE(waitForLogLines(daemon, "Not advertised on the network", 1)) << daemon.log();
    // Reached and answered: with no password set it takes no control, and says so.
    const RemoteRun direct =
        remote({"--trust-new", "--host", "192.0.2.1:" + std::to_string(daemon.tlsPort), "lock"});
    EXPECT_EQ(direct.exitStatus, 5) << direct.err;
    EXPECT_NE(direct.err.find("Remote control is off"), std::string::npos) << direct.err;
    // The count is still one after the request was served.
    EXPECT_EQ(testing::linesContaining(daemon.log(), "Not advertised on the network").size(), 1u);
}

TEST_F(RemoteDiscoveryTest, EscapeSequencesInAnAdvertisementAreNotPrinted) {
    const std::string hostile = "\x1B]0;owned\x07\x1B[2J\xC2\x9B"
                                "31m";
    // Published through the private avahi-daemon alone, with no Lumivane daemon behind it. The
    // name and the TXT values carry the escape sequences.
    const auto published =
        network->publish("Desk" + hostile, "_lvs._tcp", 5154,
                         {"version=2.0.0" + hostile, "tls-port=5155", "tls-sha256=" + hostile});
    const auto list = waitForList([](const nlohmann::json& found) { return found.size() == 1; });
    ASSERT_EQ(list.size(), 1u) << network->avahiLog();
    // In JSON, ESC, BEL and the ASCII text survive as sent; only the C1 control becomes standIn.
    EXPECT_EQ(list[0]["name"], "Desk\x1B]0;owned\x07\x1B[2J" + testing::standIn + "31m");

    // In text output, ESC, BEL, the second ESC and the two-byte C1 control each become one
    // standIn.
    const std::string shown = testing::standIn + "]0;owned" + testing::standIn + testing::standIn + "[2J" +
                              testing::standIn + "31m";
    const RemoteRun text = remote({"list"});
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_TRUE(text.out.starts_with("Desk" + shown + "\n")) << text.out;
    EXPECT_NE(text.out.find("  version:   2.0.0" + shown + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  TLS SHA-256 (as advertised): " + shown + "\n"), std::string::npos) << text.out;
    // Kept only for the everyLineSafe check at the end.
    const RemoteRun json = remote({"list", "--json"});

    // A second one: a command asks which, naming both.
    const auto other = network->publish("Lab" + hostile, "_lvs._tcp", 5154);
    waitForList([](const nlohmann::json& found) { return found.size() == 2; });
    const RemoteRun which = remote({"lock"});
    EXPECT_EQ(which.exitStatus, 2) << which.err;
    EXPECT_NE(which.err.find("\"Desk" + shown + "\" on"), std::string::npos) << which.err;
    EXPECT_NE(which.err.find("\"Lab" + shown + "\" on"), std::string::npos) << which.err;
    // Checks out and err together for each run.
    for (const RemoteRun* printed : {&text, &json, &which}) {
        EXPECT_TRUE(testing::everyLineSafe(printed->out + printed->err)) << printed->out << printed->err;
    }
}

// Both browsing backends find what the daemon published.
class BrowsingBackends : public RemoteDiscoveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BrowsingBackends, FindTheDaemonWithItsRecord) {
    AdvertisedDaemon daemon(folder / "one");
    // true selects AvahiBrowser and false selects DnsSdBrowser; the daemon is started before
    // either browser is built.
    const bool avahi = GetParam();
    std::unique_ptr<remote::ServiceBrowserBackend> browser;
    if (avahi) {
        browser = std::make_unique<remote::AvahiBrowser>();
    } else {
        browser = std::make_unique<remote::DnsSdBrowser>();
    }
    std::vector<remote::DiscoveredDaemon> daemons;
    // An error from discoverDaemons counts as an empty list, and discovery is retried until
    // exactly one daemon is found or the patience runs out.
    waitUntil(
        [&] {
            auto found = remote::discoverDaemons(*browser, std::chrono::seconds(2));
            daemons = found ? *found : std::vector<remote::DiscoveredDaemon>();
            return daemons.size() == 1;
        },
        PrivateDnsSdNetwork::patience);
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(daemons[0].name, "Lumivane Server");
    EXPECT_EQ(daemons[0].hostName, PrivateDnsSdNetwork::hostName);
    EXPECT_EQ(daemons[0].port, daemon.port);
    // The advertisement parsed from TXT must equal what the running daemon reports for its port,
    // TLS port and fingerprint.
    EXPECT_EQ(daemons[0].advertisement, (DaemonAdvertisement{.version = "2.0.0",
                                                             .passwordRequired = false,
                                                             .tlsPort = daemon.tlsPort,
                                                             .tlsFingerprint = daemon.fingerprint(),
                                                             .apiVersion = "v1"}));
    if (avahi) {
        EXPECT_EQ(daemons[0].addresses, std::vector<std::string>{PrivateDnsSdNetwork::address});
    }
    // The dns_sd backend takes addresses from the host's resolver, which answers ".local" names
    // where the platform resolves them by multicast (macOS); this test machine does not.
}

// The empty prefix together with the name generator makes each instance end in Avahi or DnsSd.
INSTANTIATE_TEST_SUITE_P(, BrowsingBackends, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                             return std::string(backend.param ? "Avahi" : "DnsSd");
                         });

} // namespace
} // namespace lumivane
