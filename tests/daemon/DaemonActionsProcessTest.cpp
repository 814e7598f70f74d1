// lvs-daemon with its actions carried out by lvs-daemon-actions, both real processes: the
// actions process runs the stand-in lvs-helper as nobody in the session of logind's mock on a
// private system bus, and the daemon serves the API on 127.0.0.1 over TLS with a password.
#include "ChildProcess.h"
#include "ControlApiHarness.h"
#include "DaemonProcess.h"
#include "PrivateDBus.h"
#include "StandInHelperFolder.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "http/RawClient.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Descriptors.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumivane::testing {
namespace {

using namespace std::chrono_literals;

// The inodes of the Internet sockets (TCP, UDP, raw; IPv4 and IPv6) among `pid`'s descriptors.
std::vector<std::string> internetSocketsOf(pid_t pid) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::string tables;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
        std::error_code missing;
        if (std::filesystem::exists(process / "net" / table, missing)) {
            tables += readFile(process / "net" / table);
        }
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (target.starts_with("socket:[")) {
            const std::string inode = target.substr(8, target.size() - 9);
            if (tables.find(" " + inode + " ") != std::string::npos) {
                found.push_back(inode);
            }
        }
    }
    return found;
}

class DaemonActionsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the helper as another user needs root";
        }
        logind = std::make_unique<DBusMock>(systemBus, "org.freedesktop.login1",
                                            std::vector<std::string>{"--template", "logind"},
                                            folder.path() / "logind.log");
        const auto added = systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c1",
                                                   "seat0", static_cast<std::uint32_t>(65534), "nobody", 1);
        ASSERT_TRUE(added.has_value()) << added.error().message;
    }

    // The actions process serving the daemon's user (root here), at the socket's path or on
    // the socket handed over as systemd's socket unit hands it.
    std::unique_ptr<ChildProcess> startActions(std::vector<std::pair<int, std::string>> handedOver = {}) {
        std::vector<std::string> arguments{"--network-user", "root", "--helper", stand.helper().string()};
        if (handedOver.empty()) {
            arguments.insert(arguments.end(), {"--socket", socket.string()});
        }
        auto process = std::make_unique<ChildProcess>(ChildProcess::Options{
            .program = LVS_DAEMON_ACTIONS_EXECUTABLE,
            .arguments = std::move(arguments),
            .environment = {{"DBUS_SYSTEM_BUS_ADDRESS", systemBus.address()}},
            .captureOutput = true,
            .logFile = folder.path() / "actions.stderr",
            .listeningSockets = std::move(handedOver),
        });
        const auto serving = process->readOutputLine(20s);
        EXPECT_TRUE(serving && serving->starts_with("lvs-daemon-actions serving on")) << actionsLog();
        return process;
    }

    std::string actionsLog() const { return readFile(folder.path() / "actions.stderr"); }
    std::string daemonLog() const { return testing::daemonLog(folder.path() / "logs"); }

    bool linkConnections(std::size_t count) const {
        return linesContaining(daemonLog(), "Action link: connected to").size() == count;
    }

    struct Answer {
        int status = 0; // 0 when no answer came
        std::string body;
    };

    // One exchange over TLS, with a client that waits no longer than the daemon's link waits
    // for a reply, so that an action left hanging fails here.
    RawAnswer exchange(const daemon::http::HttpRequest& request) {
        RawConnection connection(tlsPort, "127.0.0.1", RawConnection::Transport::tls);
        EXPECT_TRUE(connection.send(wireForm(request)));
        const auto answers = connection.readAnswers(1, 30s);
        return answers.empty() ? RawAnswer{} : answers.front();
    }

    // A request signed with the nonce of a fresh challenge.
    Answer send(const std::string& method, const std::string& target, const std::string& body = "{}") {
        const auto challenge = APIJSON::decoder().decode<daemon::api::AuthChallengeResponse>(
            exchange(ControlApiHarness::request("GET", "/api/v1/auth/challenge")).body);
        if (!challenge || !challenge->nonce) {
            return Answer{};
        }
        auto request = ControlApiHarness::request(method, target, method == "GET" ? std::string() : body);
        ApiClientState(credentials.key).signWithNonce(request, *challenge->nonce);
        const auto answer = exchange(request);
        return Answer{answer.status, answer.body};
    }

    // The daemon's password, and its ports once it listens.
    void startedOn(DaemonProcess& daemon) {
        const auto listening = daemon.waitForListening();
        ASSERT_TRUE(listening) << daemonLog();
        ASSERT_TRUE(daemon.tlsPort()) << daemonLog();
        tlsPort = *daemon.tlsPort();
    }

    bool keepAwakeActive() {
        return send("GET", "/api/v1/keep-awake").body.find(R"("active":true)") != std::string::npos;
    }

    TemporaryDirectory folder;
    PrivateBus systemBus{folder.path() / "system", dbus::BusKind::system};
    std::unique_ptr<DBusMock> logind;
    TemporaryDirectory standFolder;
    StandInHelperFolder stand{standFolder.path()};
    std::filesystem::path socket = folder.path() / "actions.sock";
    std::uint16_t tlsPort = 0;
    TestCredentials credentials = TestCredentials::make(9);
};

TEST_F(DaemonActionsProcessTest, TheActionsProcessCarriesOutTheApisActionsAndALostLinkAnswers503) {
    auto actions = startActions();
    std::filesystem::create_directories(folder.path() / "config");
    ASSERT_TRUE(support::writeFileAtomically(folder.path() / "config" / "api-auth.json",
                                             credentials.apiAuthJson(), 0600));
    DaemonProcess daemon(folder.path() / "logs", folder.path() / "config",
                         {"--listen", "127.0.0.1", "--port", "0", "--actions-socket", socket.string()});
    startedOn(daemon);
    ASSERT_TRUE(waitUntil([&] { return linkConnections(1); })) << daemonLog();

    EXPECT_EQ(send("PUT", "/api/v1/keep-awake", R"({"duration":600})").status, 200) << actionsLog();
    EXPECT_EQ(send("POST", "/api/v1/lock").status, 200) << actionsLog();
    const auto holds = stand.recordsOf("hold");
    ASSERT_EQ(holds.size(), 1U);
    EXPECT_TRUE(holds[0].ends_with(" 600")) << holds[0];
    EXPECT_EQ(stand.recordsOf("run"), std::vector<std::string>{"lock"});
    // The session's user carried it out, switched to by the privileged part.
    EXPECT_EQ(stand.recordsOf("uid"), std::vector<std::string>{"65534 65534"});
    EXPECT_TRUE(waitUntil([&] { return keepAwakeActive(); }));
    EXPECT_EQ(internetSocketsOf(actions->pid()), std::vector<std::string>{});
    // The check sees them where they are.
    EXPECT_FALSE(internetSocketsOf(daemon.pid()).empty());

    // The hold goes with the privileged part, and the daemon no longer reports one.
    actions->sendSignal(SIGKILL);
    ASSERT_EQ(actions->waitForExit(20s), 128 + SIGKILL);
    const auto refused = send("POST", "/api/v1/lock");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"Service unavailable","status":false})");
    EXPECT_EQ(stand.recordsOf("run").size(), 1U);
    EXPECT_TRUE(waitUntil([&] { return stand.recordsOf("release").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !keepAwakeActive(); }));

    // Restarted as systemd restarts it: on the socket its socket unit keeps listening on.
    std::filesystem::remove(socket);
    auto listener = support::openSocket(AF_UNIX, SOCK_STREAM, support::Blocking::blocking);
    ASSERT_TRUE(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener->get(), 8), 0);
    actions = startActions({{listener->get(), "actions"}});
    ASSERT_TRUE(waitUntil([&] { return linkConnections(2); })) << daemonLog();
    EXPECT_EQ(send("POST", "/api/v1/lock").status, 200) << actionsLog();
    EXPECT_EQ(stand.recordsOf("run"), (std::vector<std::string>{"lock", "lock"}));

    // An orderly stop ends the hold before the process ends.
    EXPECT_EQ(send("PUT", "/api/v1/keep-awake", R"({"duration":600})").status, 200) << actionsLog();
    actions->sendSignal(SIGTERM);
    EXPECT_EQ(actions->waitForExit(20s), 0) << actionsLog();
    EXPECT_EQ(stand.recordsOf("release").size(), 2U);
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

} // namespace
} // namespace lumivane::testing
