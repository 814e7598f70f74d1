#include "lumivane/privileged/PolkitCallerAuthorizer.h"

#include "ChildProcess.h"
#include "FakeServiceManager.h"
#include "HelperErrorPrinting.h"
#include "PrivateSystemBus.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "WireClient.h"
#include "lumivane/support/Process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// The polkit backend against polkit's D-Bus interface: python-dbusmock's polkitd stand-in
// (whose SetAllowed decides), and the real polkitd on a private system bus.
namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateSystemBus;

constexpr const char* polkitName = "org.freedesktop.PolicyKit1";
const std::string action(PrivilegedHelperIdentifiers::authorizationAction);
const std::string usersBundleAction(PrivilegedHelperIdentifiers::usersBundleInstallAction);
constexpr uid_t nobody = 65534;

// This process as the helper sees a client: from the other end of a connection.
PeerCredentials thisProcess() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::system_category(), "socketpair");
    }
    const support::UniqueFd first(ends[0]), second(ends[1]);
    return readPeerCredentials(first.get()).value();
}

// Another process, as the helper sees it when it connected just now.
PeerCredentials processCredentials(pid_t pid, uid_t uid) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return {pid,
            uid,
            uid,
            processStartTime(pid),
            handle >= 0 ? std::make_shared<const support::UniqueFd>(handle) : nullptr,
            bootClockTicks()};
}

constexpr int noConnection = -1;

// Calls a method of the dbusmock polkitd on its mock interface.
void callMock(const PrivateSystemBus& bus, const char* method, const char* signature, auto... arguments) {
    const auto connection = bus.connect();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int called =
        sd_bus_call_method(connection.get(), polkitName, "/org/freedesktop/PolicyKit1/Authority",
                           "org.freedesktop.DBus.Mock", method, &error, nullptr, signature, arguments...);
    EXPECT_GE(called, 0) << method << ": " << (error.message != nullptr ? error.message : "");
    sd_bus_error_free(&error);
}

// True once the process runs as `uid` (setpriv has switched to it).
bool waitUntilOwnedBy(pid_t pid, uid_t uid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    return testing::waitUntil([&] {
        return testing::readFile(status).find("\nUid:\t" + std::to_string(uid) + "\t") != std::string::npos;
    });
}

class MockPolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.waitForName(polkitName, 30s)) << testing::readFile(temporary / "polkitd.log");
    }

    void allow(const std::string& allowedAction) {
        callMock(bus, "SetAllowed", "as", 1, allowedAction.c_str());
    }

    testing::TemporaryDirectory temporary;
    PrivateSystemBus bus{temporary / "bus"};
    testing::EnvironmentOverride systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    ChildProcess polkit{"/usr/bin/python3",
                        {"-m", "dbusmock", "--system", "--template", "polkitd"},
                        temporary / "polkitd.log",
                        {bus.environmentEntry()}};
};

TEST_F(MockPolkitTest, AuthorizesOnlyWhatPolkitAllowsForTheHelpersAction) {
    const PolkitCallerAuthorizer authorizer;

    EXPECT_EQ(authorizer.authorize(thisProcess(), {}, noConnection, {}),
              std::unexpected(AuthorizationRefusal{"Not authorized to manage Lumivane Server."}));
    allow("some.other.action");
    EXPECT_FALSE(authorizer.authorize(thisProcess(), {}, noConnection, {}).has_value());
    allow(action);
    EXPECT_TRUE(authorizer.authorize(thisProcess(), {}, noConnection, {}).has_value());
}

TEST_F(MockPolkitTest, AChallengeWithoutAnAuthenticationAgentSaysSo) {
    // polkit's answer when the caller could authenticate but no agent runs to ask.
    callMock(bus, "AddMethod", "sssss", "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
             "(sa{sv})sa{ss}us", "(bba{ss})", "ret = (False, True, {})");

    const auto refusal = PolkitCallerAuthorizer().authorize(thisProcess(), {}, noConnection, {});

    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().message.find("no polkit authentication agent is available"), std::string::npos)
        << refusal.error().message;
}

TEST_F(MockPolkitTest, ACallerThatHasEndedIsRefusedWithoutAsking) {
    allow(action);
    PeerCredentials ended = thisProcess();
    ended.startTime.reset();

    const auto refusal = PolkitCallerAuthorizer().authorize(ended, {}, noConnection, {});

    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().message.find("has ended"), std::string::npos) << refusal.error().message;
}

TEST_F(MockPolkitTest, AnAnswerThatDoesNotComeInTimeIsARefusal) {
    allow(action);
    callMock(bus, "SimulateHang", "b", 1);

    const auto refusal = PolkitCallerAuthorizer(300ms).authorize(thisProcess(), {}, noConnection, {});

    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().message.find("could not be checked"), std::string::npos)
        << refusal.error().message;
}

TEST_F(MockPolkitTest, AStopRequestEndsTheWaitForAnAnswer) {
    allow(action);
    callMock(bus, "SimulateHang", "b", 1);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });

    const auto started = std::chrono::steady_clock::now();
    const auto refusal =
        PolkitCallerAuthorizer().authorize(thisProcess(), {}, noConnection, stop.get_token());
    stopper.join();

    EXPECT_FALSE(refusal.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s)
        << "not the five minutes of the call's timeout";
}

// The subject names the connected process by its pidfd, which a polkit that knows pidfds
// judges instead of whatever process has the pid by then. This stand-in answers yes only to
// a subject whose pidfd is the process of its "pid".
TEST_F(MockPolkitTest, TheSubjectCarriesThePidfdOfTheConnectedProcess) {
    callMock(bus, "AddMethod", "sssss", "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
             "(sa{sv})sa{ss}us", "(bba{ss})",
             "import os\n"
             "subject = args[0][1]\n"
             "handle = subject['pidfd'].take()\n"
             "with open('/proc/self/fdinfo/%d' % handle) as info:\n"
             "    named = [int(line.split()[1]) for line in info if line.startswith('Pid:')][0]\n"
             "os.close(handle)\n"
             "ret = (named == int(subject['pid']), False, {})\n");

    EXPECT_TRUE(PolkitCallerAuthorizer().authorize(thisProcess(), {}, noConnection, {}).has_value());
}

// Mock method calls of `method`: the first string argument of each.
std::vector<std::string> firstArgumentsOfCalls(const PrivateSystemBus& bus, const char* method) {
    const auto connection = bus.connect();
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::vector<std::string> arguments;
    if (sd_bus_call_method(connection.get(), polkitName, "/org/freedesktop/PolicyKit1/Authority",
                           "org.freedesktop.DBus.Mock", "GetMethodCalls", &error, &reply, "s", method) >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(tav)") > 0) {
        while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, "tav") > 0) {
            std::uint64_t time = 0;
            const char* first = nullptr;
            if (sd_bus_message_read(reply, "t", &time) > 0 &&
                sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "v") > 0 &&
                sd_bus_message_read(reply, "v", "s", &first) > 0) {
                arguments.emplace_back(first);
            }
            sd_bus_message_exit_container(reply); // av
            sd_bus_message_exit_container(reply); // (tav)
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return arguments;
}

// Nobody is left to take the answer of a client that hung up: its check is cancelled at
// polkit (which also takes down any prompt), and its place is free again.
TEST_F(MockPolkitTest, AClientHangingUpCancelsItsPendingCheck) {
    allow(action);
    callMock(bus, "SimulateHang", "b", 1);
    callMock(bus, "AddMethod", "sssss", "org.freedesktop.PolicyKit1.Authority", "CancelCheckAuthorization",
             "s", "", "");
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const support::UniqueFd helperEnd(ends[0]);
    support::UniqueFd clientEnd(ends[1]);
    // A request sent after the first, and a half-close, are no hang-up.
    ASSERT_EQ(::send(clientEnd.get(), "next", 4, MSG_NOSIGNAL), 4);
    ASSERT_EQ(::shutdown(clientEnd.get(), SHUT_WR), 0);
    std::thread client([&] {
        std::this_thread::sleep_for(500ms);
        clientEnd.reset();
    });

    const auto refusal = PolkitCallerAuthorizer().authorize(thisProcess(), {}, helperEnd.get(), {});
    client.join();

    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().message.find("the client hung up"), std::string::npos)
        << refusal.error().message;
    const auto cancelled = firstArgumentsOfCalls(bus, "CancelCheckAuthorization");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled[0].starts_with("lvs-privileged-helper-" + std::to_string(::getpid()) + "-"))
        << cancelled[0];
}

TEST(PolkitCallerAuthorizer, NoPolkitOnTheBusIsARefusal) {
    testing::TemporaryDirectory temporary;
    const PrivateSystemBus bus(temporary / "bus");
    testing::EnvironmentOverride systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

    const auto refusal = PolkitCallerAuthorizer().authorize(thisProcess(), {}, noConnection, {});

    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().message.find("could not be checked"), std::string::npos)
        << refusal.error().message;
}

// The shipped executable, which always asks polkit, on a socket and a scratch root.
class ShippedHelperTest {
public:
    ShippedHelperTest(const fs::path& directory, const std::string& busEntry)
        : root(directory / "root"), socketPath(directory / "helper.sock"),
          locations(HelperLocations::forLayout().underRoot(root)),
          serviceManager(directory / "tools", testing::ServiceManagerKind::systemd, locations),
          bundle(testing::writeServerBundle(directory / "Lumivane Server.app", locations, "1")) {
        fs::create_directories(locations.serviceDefinitionsDirectory);
        helper = std::make_unique<ChildProcess>(
            LVS_PRIVILEGED_HELPER,
            std::vector<std::string>{"--socket", socketPath.string(), "--root", root.string(),
                                     "--service-control-tool", serviceManager.tool().path().string()},
            directory / "helper.log", std::vector<std::string>{busEntry});
    }

    fs::path root;
    fs::path socketPath;
    HelperLocations locations;
    testing::FakeServiceManager serviceManager;
    fs::path bundle;
    std::unique_ptr<ChildProcess> helper;
};

TEST_F(MockPolkitTest, TheShippedHelperAsksPolkitForEveryRequest) {
    ShippedHelperTest shipped(temporary / "shipped", bus.environmentEntry());
    const testing::WireClient client(shipped.socketPath);

    const auto refused = client.call(testing::installRequest(shipped.bundle));
    EXPECT_EQ(refused, HelperReply(HelperError::helper(40, "Not authorized to manage Lumivane Server.")));
    EXPECT_FALSE(fs::exists(shipped.root / "usr"));
    EXPECT_TRUE(shipped.serviceManager.tool().invocations().empty());

    // The bundle lies below a folder every user may write: only the action for a user's
    // bundle lets it be installed.
    allow(action);
    EXPECT_EQ(client.call(testing::installRequest(shipped.bundle)),
              HelperReply(HelperError::helper(40, "Not authorized to manage Lumivane Server.")));
    EXPECT_FALSE(fs::exists(shipped.root / "usr"));
    callMock(bus, "SetAllowed", "as", 2, action.c_str(), usersBundleAction.c_str());
    EXPECT_EQ(client.call(testing::installRequest(shipped.bundle)), HelperReply{});
    EXPECT_EQ(shipped.serviceManager.state(), ServiceJobState::running);
}

// What root runs once installed comes from the bundle. One its owner can change is asked about
// as an action of its own, whose prompt names the bundle and its owner from the details; the
// other requests ask the usual action, with nothing to name.
TEST_F(MockPolkitTest, AnInstallFromAUsersBundleAsksItsOwnActionWithTheBundleAndItsOwner) {
    const fs::path asked = temporary / "asked";
    callMock(
        bus, "AddMethod", "sssss", "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
        "(sa{sv})sa{ss}us", "(bba{ss})",
        ("import json\n"
         "with open('" +
         asked.string() +
         "', 'a') as out:\n"
         "    out.write(json.dumps([str(args[1]), {str(k): str(v) for k, v in args[2].items()}]) + '\\n')\n"
         "ret = (True, False, {})\n")
            .c_str());
    ShippedHelperTest shipped(temporary / "shipped", bus.environmentEntry());
    ASSERT_EQ(::chown(shipped.bundle.c_str(), nobody, nobody), 0);
    const testing::WireClient client(shipped.socketPath);

    EXPECT_EQ(client.call(testing::installRequest(shipped.bundle)), HelperReply{});
    EXPECT_EQ(client.call(testing::saveRequest("{}")), HelperReply{});

    const auto lines = testing::readFile(asked);
    const auto expected = "[\"" + usersBundleAction + "\", {\"bundle\": \"" + shipped.bundle.string() +
                          "\", \"owner\": \"nobody (uid 65534)\"}]\n[\"" + action + "\", {}]\n";
    EXPECT_EQ(lines, expected);
}

// Debian's polkitd, on a private system bus, reading the helper's own policy file. polkitd
// reads actions only from its fixed folder under /usr/share, so it runs in a mount namespace
// of its own in which the scratch folder with the policy is mounted over that folder; the
// machine's own folder is not changed.
class RealPolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists(polkitd)) {
            GTEST_SKIP() << "needs root and polkitd";
        }
        const auto probe =
            support::runProcess({.program = "/usr/bin/unshare",
                                 .arguments = {"--mount", "--propagation", "private", "/bin/true"},
                                 .standardInput = support::StreamMode::discard,
                                 .standardOutput = support::StreamMode::discard,
                                 .standardError = support::StreamMode::discard});
        if (!probe || probe->exitStatus != 0) {
            GTEST_SKIP() << "cannot make a mount namespace here";
        }
        // polkitd runs as its own user: it must reach the bus socket and read the policy.
        fs::permissions(temporary.path(), fs::perms(0711));
        fs::create_directories(temporary / "actions");
        fs::copy_file(fs::path(LVS_PRIVILEGED_HELPER_DIST_DIR) / "kestrin.lumivane.server.policy",
                      temporary / "actions" / "kestrin.lumivane.server.policy");
        polkit = std::make_unique<ChildProcess>(
            "/usr/bin/unshare",
            std::vector<std::string>{"--mount", "--propagation", "private", "/bin/sh", "-c",
                                     "mount --bind \"$1\" /usr/share/polkit-1/actions && exec " +
                                         polkitd.string(),
                                     "sh", (temporary / "actions").string()},
            temporary / "polkitd.log", std::vector<std::string>{bus.environmentEntry()});
        ASSERT_TRUE(bus.waitForName(polkitName, 30s)) << testing::readFile(temporary / "polkitd.log")
                                                      << " exit: " << polkit->waitForExit(0ms).value_or(-1);
    }

    // A process of the unprivileged user, for polkit to be asked about.
    std::unique_ptr<ChildProcess> startAsNobody(const std::vector<std::string>& command) const {
        std::vector<std::string> arguments{"--reuid=" + std::to_string(nobody),
                                           "--regid=" + std::to_string(nobody), "--clear-groups"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return std::make_unique<ChildProcess>("/usr/bin/setpriv", arguments, temporary / "nobody.log");
    }

    const fs::path polkitd = "/usr/lib/polkit-1/polkitd";
    testing::TemporaryDirectory temporary;
    PrivateSystemBus bus{temporary / "bus"};
    testing::EnvironmentOverride systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<ChildProcess> polkit;
};

TEST_F(RealPolkitTest, AuthorizesRootAndRefusesAnUnprivilegedUserOrARecycledProcess) {
    const PolkitCallerAuthorizer authorizer;

    EXPECT_TRUE(authorizer.authorize(thisProcess(), {}, noConnection, {}).has_value())
        << testing::readFile(temporary / "polkitd.log");
    // polkit answers an action it does not know with an error: the policy declares both.
    const AuthorizationQuestion usersBundle{
        AuthorizationQuestion::Action::installFromUsersBundle,
        {{"bundle", "/home/someone/Lumivane Server.app"}, {"owner", "someone"}}};
    EXPECT_TRUE(authorizer.authorize(thisProcess(), usersBundle, noConnection, {}).has_value())
        << testing::readFile(temporary / "polkitd.log");

    auto sleeper = startAsNobody({"/bin/sleep", "60"});
    ASSERT_TRUE(waitUntilOwnedBy(sleeper->pid(), nobody));
    const PeerCredentials unprivileged = processCredentials(sleeper->pid(), nobody);
    // The action asks for an administrator's password; with no authentication agent to ask
    // it, polkit answers with a challenge, which the refusal names.
    for (const auto& question : {AuthorizationQuestion{}, usersBundle}) {
        const auto refused = authorizer.authorize(unprivileged, question, noConnection, {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().message.find("no polkit authentication agent is available"),
                  std::string::npos)
            << refused.error().message;
    }

    PeerCredentials recycled = thisProcess();
    *recycled.startTime += 1;
    const auto refusal = authorizer.authorize(recycled, {}, noConnection, {});
    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().message.find("could not be checked"), std::string::npos)
        << refusal.error().message;
}

TEST_F(RealPolkitTest, TheShippedHelperServesRootAndRefusesAnUnprivilegedUser) {
    // The unprivileged client must reach the socket and run the client program.
    const fs::path client = temporary / "wire-client";
    fs::copy_file(LVS_HELPER_WIRE_CLIENT, client);
    fs::permissions(client, fs::perms(0755));
    ShippedHelperTest shipped(temporary / "shipped", bus.environmentEntry());
    fs::permissions(temporary / "shipped", fs::perms(0711));

    const testing::WireClient asRoot(shipped.socketPath);
    EXPECT_EQ(asRoot.call(testing::saveRequest("{\"passwordEnabled\":false}")), HelperReply{})
        << testing::readFile(temporary / "shipped" / "helper.log");

    auto asNobody = startAsNobody({client.string(), shipped.socketPath.string(), "save", "{}"});
    EXPECT_EQ(asNobody->waitForExit(60s), 0) << testing::readFile(temporary / "nobody.log");
    const auto answer = testing::readFile(temporary / "nobody.log");
    EXPECT_NE(answer.find("\"code\":40"), std::string::npos) << answer;
    EXPECT_NE(answer.find("authentication is required to manage Lumivane Server"), std::string::npos)
        << answer;
    EXPECT_EQ(testing::readFile(shipped.locations.apiAuthFile()), "{\"passwordEnabled\":false}")
        << "the refused save changed nothing";
}

} // namespace
} // namespace lumivane::privileged
