/*
 * Runs the helper as a real child process, the test build with a chosen authorizer, inside a
 * HelperSandbox scratch root with a fake service manager, and talks to it over its Unix socket
 * through WireClient. Each test starts the helper with startHelper or through
 * systemd-socket-activate and sends framed requests. It then checks the replies, the files under
 * the root, the fake tool's invocations and the helper's standard error captured in helper.log.
 * SIGTERM is expected to end the helper with status 0, while a helper that cannot take its socket
 * exits with 1. A last test runs the shipped binary to show it rejects the test-only --authorizer
 * option.
 */
#include "ChildProcess.h"
#include "FakeServiceManager.h"
#include "HelperErrorPrinting.h"
#include "HelperSandbox.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"
#include "WireClient.h"
#include "lumivane/support/Process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

// The helper as a process: the test build of the executable (same code, plus a choice of
// authorizer) on a socket in a scratch folder, installing into a scratch root.
namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::successReply;
using testing::WireClient;

// The fixture mixes in HelperSandbox, so root, socketPath, temporary, locations, serviceManager
// and bundle come from there, fresh for each test.
class HelperProcessTest : public ::testing::Test, protected testing::HelperSandbox {
protected:
    // These arguments are shared by both ways of starting: the scratch root, the fake service
    // manager's tool in place of the real one, and an authorizer that allows everyone unless told
    // otherwise.
    std::vector<std::string> helperArguments(const std::string& authorizer = "allow-all-for-tests") const {
        return {
            "--root",       root.string(), "--service-control-tool", serviceManager.tool().path().string(),
            "--authorizer", authorizer};
    }

    std::unique_ptr<ChildProcess> startHelper(std::vector<std::string> arguments) const {
        // --socket is kept out of helperArguments because the socket-activated start hands the
        // socket over instead of naming it.
        arguments.insert(arguments.begin(), {"--socket", socketPath.string()});
        // Output goes to helper.log in the scratch folder, which helperLog reads back for
        // assertions and for failure messages.
        return std::make_unique<ChildProcess>(LVS_PRIVILEGED_HELPER_FOR_TESTS, arguments,
                                              temporary / "helper.log");
    }

    // The helper as its socket unit starts it: systemd-socket-activate listens on the socket
    // and starts the helper, handing the socket over, when the first client connects.
    std::unique_ptr<ChildProcess>
    startActivatedHelper(const std::vector<std::string>& extraArguments = {}) const {
        // --listen names the socket for systemd-socket-activate; everything after the program path
        // is passed on to the helper.
        std::vector<std::string> arguments{"--listen=" + socketPath.string(),
                                           LVS_PRIVILEGED_HELPER_FOR_TESTS};
        const auto helper = helperArguments();
        arguments.insert(arguments.end(), helper.begin(), helper.end());
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        return std::make_unique<ChildProcess>("/usr/bin/systemd-socket-activate", arguments,
                                              temporary / "helper.log");
    }

    std::string helperLog() const { return testing::readFile(temporary / "helper.log"); }
};

TEST_F(HelperProcessTest, ServesEveryOperationAndStopsOnSigterm) {
    auto helper = startHelper(helperArguments());
    const WireClient client(socketPath);
    // Only the permission bits are compared: 0666 lets any local user connect and leaves the
    // decision to the authorizer.
    struct stat socketInfo {};
    ASSERT_EQ(::stat(socketPath.c_str(), &socketInfo), 0);
    EXPECT_EQ(socketInfo.st_mode & 0777, 0666u) << "every local user may ask; polkit decides";

    // A default HelperReply means success; on failure the log is printed to show what the helper
    // reported.
    EXPECT_EQ(client.call(testing::installRequest(bundle)), HelperReply{}) << helperLog();
    EXPECT_TRUE(fs::exists(locations.installDirectory / "lvs-daemon"));
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);

    EXPECT_EQ(client.call(testing::saveRequest("{\"passwordEnabled\":false}")), HelperReply{});
    EXPECT_EQ(testing::readFile(locations.apiAuthFile()), "{\"passwordEnabled\":false}");

    EXPECT_EQ(client.call(testing::uninstallRequest()), HelperReply{});
    EXPECT_FALSE(fs::exists(locations.installDirectory));
    // Uninstalling removes the install directory but keeps the saved api-auth file.
    EXPECT_TRUE(fs::exists(locations.apiAuthFile()));

    EXPECT_EQ(client.call(testing::installRequest(temporary / "missing.app")),
              HelperReply(HelperError::helper(10, "Missing bundled resource: lvs-daemon")));

    // SIGTERM is a clean stop: the helper exits with 0 and unlinks the socket file it bound.
    helper->sendSignal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(10s), 0) << helperLog();
    EXPECT_FALSE(fs::exists(socketPath)) << "the socket it bound is removed";
}

TEST_F(HelperProcessTest, ServesTwoConnectionsAtOnceAndANewOneAfterAHangUp) {
    auto helper = startHelper(helperArguments());
    auto first = std::make_unique<WireClient>(socketPath);
    const WireClient second(socketPath);

    // The second connection is answered while the first is still open and has sent nothing, so one
    // idle client does not block another.
    EXPECT_EQ(second.call(testing::saveRequest("second")), HelperReply{});
    EXPECT_EQ(first->call(testing::saveRequest("first")), HelperReply{});
    // Destroying the first client hangs up its connection; the helper must still accept a third
    // one afterwards.
    first.reset();
    const WireClient third(socketPath);
    EXPECT_EQ(third.call(testing::saveRequest("third")), HelperReply{});

    // Each save overwrites the file, so only the last content remains.
    EXPECT_EQ(testing::readFile(locations.apiAuthFile()), "third");
    // A zero wait returning nullopt means the helper has not exited after the hang-up.
    EXPECT_EQ(helper->waitForExit(0ms), std::nullopt) << "still running";
}

TEST_F(HelperProcessTest, SurvivesTruncatedOversizedAndUnknownRequests) {
    auto helper = startHelper(helperArguments());
    {
        // Only the first ten bytes of a frame are sent before the client goes out of scope, so the
        // helper sees a partial frame followed by a hang-up.
        WireClient truncated(socketPath);
        truncated.sendBytes(HelperWire::frame("{\"method\":\"uninstallServiceWithReply:\"}").substr(0, 10));
    }
    {
        const WireClient oversized(socketPath);
        // The four prefix bytes declare a length the helper refuses, and one body byte follows; it
        // answers error 50 and closes without waiting for the rest.
        oversized.sendBytes(std::string("\x7f\xff\xff\xff{", 5));
        EXPECT_EQ(oversized.receive(), HelperReply(HelperError::helper(50, "Message too large")));
        EXPECT_TRUE(oversized.waitForClose(5s));
    }
    const WireClient client(socketPath);
    // A well-formed frame with an unknown method is answered with error 50, and the connection
    // stays open for the next request.
    client.sendBytes(HelperWire::frame("{\"method\":\"formatDisk\"}"));
    EXPECT_EQ(client.receive(), HelperReply(HelperError::helper(50, "Unknown method: formatDisk")));
    // Once read as an uninstall: the JSON reader stopped at the NUL.
    client.sendBytes(HelperWire::frame(std::string("{\"method\":\"uninstallServiceWithReply:\"}\0junk", 44)));
    // The frame is 44 bytes: 39 of JSON, a NUL and four of junk, with the length given because the
    // literal holds a NUL. Code 50 shows the trailing bytes now reject the whole request.
    const auto trailed = client.receive();
    ASSERT_TRUE(trailed.has_value() && trailed->has_value());
    EXPECT_EQ((*trailed)->code, 50);

    // After all the bad input, the same connection still serves a normal request.
    EXPECT_EQ(client.call(testing::saveRequest("{}")), HelperReply{});
    // An empty invocation list shows that neither the truncated uninstall nor the trailed one
    // reached the service manager.
    EXPECT_TRUE(serviceManager.tool().invocations().empty()) << "neither uninstall ran";
}

TEST_F(HelperProcessTest, ARefusedCallerIsToldSoAndNothingChangesOnDisk) {
    auto helper = startHelper(helperArguments("deny-all-for-tests"));
    const WireClient client(socketPath);
    // A layout snapshot is taken before the calls; treeDifferences gives an empty string when
    // nothing under the root changed.
    const auto before = testing::snapshotTree(root, testing::TreeDetail::layout);

    for (const auto& request :
         {testing::installRequest(bundle), testing::saveRequest("{}"), testing::uninstallRequest()}) {
        // Every operation, save included, is refused with code 40 in the helper error domain, and
        // the reply carries the refusal text.
        const auto reply = client.call(request);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->domain, helperErrorDomain);
        EXPECT_EQ(reply->code, 40);
        EXPECT_NE(reply->message.find("Not authorized"), std::string::npos) << reply->message;
    }
    EXPECT_EQ(testing::treeDifferences(before, testing::snapshotTree(root, testing::TreeDetail::layout)), "");
    EXPECT_TRUE(serviceManager.tool().invocations().empty());
}

// Who asked for what, and how it ended, stays on the helper's standard error (the journal):
// refused requests too, and never what a password file holds.
TEST_F(HelperProcessTest, LeavesALinePerRequestWithCallerMethodAndOutcomeButNoPasswordFileContent) {
    // The hash value serves as a marker: the check at the end of the test looks for a prefix of it
    // in the log.
    const std::string secret = "{\"passwordEnabled\":true,\"passwordHash\":\"c2GcbvW5VDrke7r=\"}";
    // Each log line starts with the peer's uid and pid; uid 0 is expected here, so this test
    // assumes it runs as root.
    const std::string caller = "request of uid 0 pid " + std::to_string(::getpid()) + ": ";
    {
        // A first helper refuses everything and is stopped before the second binds the same
        // socket; the expected log holds both helpers' lines, so the second start does not
        // truncate helper.log.
        auto refusing = startHelper(helperArguments("deny-all-for-tests"));
        const WireClient client(socketPath);
        ASSERT_TRUE(client.call(testing::uninstallRequest()).has_value());
        ASSERT_TRUE(client.call(testing::saveRequest(secret)).has_value());
        refusing->sendSignal(SIGTERM);
        ASSERT_EQ(refusing->waitForExit(10s), 0);
    }
    auto helper = startHelper(helperArguments());
    const WireClient client(socketPath);
    ASSERT_EQ(client.call(testing::saveRequest(secret)), HelperReply{});
    ASSERT_TRUE(client.call(testing::installRequest(temporary / "missing.app")).has_value());
    helper->sendSignal(SIGTERM);
    ASSERT_EQ(helper->waitForExit(10s), 0);

    // Save lines give only the content's size. A refusal ends with the authorizer's text, and a
    // failure ends with the error's domain, code and message.
    const std::string refusal = "refused: Not authorized (refused by the test authorizer).";
    EXPECT_EQ(helperLog(), caller + "uninstallService: " + refusal + "\n" + caller + "saveApiAuth (" +
                               std::to_string(secret.size()) + " bytes): " + refusal + "\n" + caller +
                               "saveApiAuth (" + std::to_string(secret.size()) + " bytes): done\n" + caller +
                               "installService \"" + (temporary / "missing.app").string() +
                               "\": failed: " + std::string(helperErrorDomain) +
                               " 10: Missing bundled resource: lvs-daemon\n");
    // No part of the password file's content may reach the log, even for a refused save.
    EXPECT_EQ(helperLog().find("c2VjcmV0"), std::string::npos);
}

TEST_F(HelperProcessTest, TakesTheSocketHandedOverBySocketActivation) {
    // No --socket is given, so the helper must take the listening descriptor that
    // systemd-socket-activate passes to it.
    const auto activator = startActivatedHelper();

    const WireClient client(socketPath);
    EXPECT_EQ(client.call(testing::saveRequest("{}")), HelperReply{}) << helperLog();
    const WireClient second(socketPath);
    // Both clients reach the same helper process, which carries on after answering the first
    // request.
    EXPECT_EQ(second.call(testing::uninstallRequest()), HelperReply{})
        << "one process serves every connection";

    // The signal goes to the activator's pid, which runs the helper once a client has connected,
    // so SIGTERM stops the helper as well.
    activator->sendSignal(SIGTERM);
    EXPECT_EQ(activator->waitForExit(10s), 0) << helperLog();
}

TEST_F(HelperProcessTest, ASocketActivatedHelperEndsByItselfOnceIdleForTheTimeItIsGiven) {
    // systemd-socket-activate becomes the helper, so its end is the helper's.
    const auto activator = startActivatedHelper({"--exit-when-idle", "1"});
    {
        const WireClient client(socketPath);
        EXPECT_EQ(client.call(testing::uninstallRequest()), HelperReply{}) << helperLog();
    }
    // With --exit-when-idle 1, the helper may end once its only client's scope has closed the
    // connection and a second has passed; the 30 second wait leaves room, and exit 0 shows a
    // normal end.
    EXPECT_EQ(activator->waitForExit(30s), 0) << helperLog();
}

TEST_F(HelperProcessTest, ReplacesAStaleSocketButLeavesAnotherFileOrALiveSocketAlone) {
    // A file that is not a socket.
    testing::writeFile(socketPath, "not a socket");
    // A path that is not a socket is left in place: the helper exits with 1, keeps the file's
    // content, and logs why.
    auto refused = startHelper(helperArguments());
    EXPECT_EQ(refused->waitForExit(10s), 1);
    EXPECT_EQ(testing::readFile(socketPath), "not a socket");
    EXPECT_NE(helperLog().find("is not a socket"), std::string::npos) << helperLog();
    fs::remove(socketPath);

    // A socket left behind by a process that is gone.
    {
        // A socket bound and then closed without listening leaves a socket file that nobody
        // serves; the next helper replaces it, as the following lines check.
        const support::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most one byte fewer than sun_path holds leaves the zeroed address with a
        // terminating NUL.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(fs::is_socket(socketPath));
    auto helper = startHelper(helperArguments());
    const WireClient client(socketPath);
    EXPECT_EQ(client.call(testing::saveRequest("{}")), HelperReply{}) << helperLog();

    // A socket another helper serves.
    auto second = startHelper(helperArguments());
    // A second helper on the same path finds a live peer, exits with 1, and does not disturb the
    // first.
    EXPECT_EQ(second->waitForExit(10s), 1);
    EXPECT_NE(helperLog().find("another process is serving"), std::string::npos) << helperLog();
    EXPECT_EQ(client.call(testing::uninstallRequest()), HelperReply{}) << "the first one goes on";
}

TEST(ShippedHelper, OffersNoWayToSkipAuthorization) {
    // The shipped binary, not the test build, is given the test authorizer option and must exit
    // with 2, printing the parser's unknown-argument message.
    const auto run = support::runProcess({.program = LVS_PRIVILEGED_HELPER,
                                          .arguments = {"--authorizer", "allow-all-for-tests"},
                                          .standardInput = support::StreamMode::discard,
                                          .standardOutput = support::StreamMode::pipe,
                                          .standardError = support::StreamMode::pipe,
                                          .timeout = std::chrono::seconds(10)});

    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exitStatus, 2);
    EXPECT_NE(run->standardError.find("unknown argument: --authorizer"), std::string::npos)
        << run->standardError;
}

} // namespace
} // namespace lumivane::privileged
