// The helper client against the real privileged helper process: its test build, which can be
// told to allow or refuse every caller, serving a socket in the test's folder and installing
// into a scratch root with a stand-in for systemctl.

#include "ChildProcess.h"
#include "EventLoopWaiting.h"
#include "FakeServiceManager.h"
#include "HelperClientFakes.h"
#include "PrivilegedHelperClient.h"
#include "QtPrinting.h"
#include "ServerBundle.h"

#include <QLocalSocket>
#include <csignal>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::awaitTask;
using testing::ChildProcess;
using testing::FakeServiceManager;
using testing::TemporaryDirectory;

class PrivilegedHelperProcessTest : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    // Every path the helper installs to is moved under the test's scratch root, so nothing touches
    // the real system.
    privileged::HelperLocations locations =
        privileged::HelperLocations::forLayout(linuxLayout).underRoot(temporary / "root");
    // Its tool replaces systemctl for the helper and records the service's state for the
    // assertions.
    FakeServiceManager serviceManager{temporary / "tools", testing::ServiceManagerKind::systemd, locations};
    // A bundle laid out for these locations, holding the daemon binary the helper copies on
    // install.
    fs::path bundle = testing::writeServerBundle(temporary / "Lumivane Server.app", locations, "1");
    fs::path socket = temporary / "helper.sock";
    std::shared_ptr<testing::RecordingAdministratorRunner> runner =
        std::make_shared<testing::RecordingAdministratorRunner>();
    std::unique_ptr<ChildProcess> helper;
    std::unique_ptr<PrivilegedHelperClient> client;

    void SetUp() override {
        // Created before any helper runs, since installing writes a service definition into it.
        fs::create_directories(locations.serviceDefinitionsDirectory);
        client = makeClient(bundle);
    }

    // Each client gets a fresh fake registration but shares the recording runner, so the checks of
    // runner->commandLines can show that no administrator command ran.
    std::unique_ptr<PrivilegedHelperClient> makeClient(const fs::path& appBundle) {
        auto registration = std::make_shared<testing::FakeHelperRegistration>();
        return std::make_unique<PrivilegedHelperClient>(
            appBundle, registration,
            std::make_shared<AdminShellInstaller>(appBundle, runner, linuxLayout, temporary.path()),
            QString::fromStdString(socket.string()));
    }

    void startHelper(const std::string& authorizer = "allow-all-for-tests") {
        // Drops any earlier child before starting another on the same socket path.
        helper.reset();
        helper = std::make_unique<ChildProcess>(
            LVS_PRIVILEGED_HELPER_FOR_TESTS,
            std::vector<std::string>{"--socket", socket.string(), "--root", (temporary / "root").string(),
                                     "--service-control-tool", serviceManager.tool().path().string(),
                                     "--authorizer", authorizer},
            temporary / "helper.log");
        // Ready once a connection is accepted (a killed helper's socket file refuses them).
        ASSERT_TRUE(testing::processEventsUntil([&] {
            // A probe connection with a 100 ms wait per try; on timeout the helper's log is
            // printed to explain why it never became ready.
            QLocalSocket probe;
            probe.connectToServer(QString::fromStdString(socket.string()));
            return probe.waitForConnected(100);
        })) << testing::readFile(temporary / "helper.log");
    }

    QString failureOf(const PrivilegedOperationResult& result) const {
        return result ? QString() : result.error().localizedDescription();
    }
};

TEST_F(PrivilegedHelperProcessTest, InstallsSavesThePasswordFileAndUninstalls) {
    startHelper();
    ASSERT_EQ(failureOf(awaitTask(client->installService())), "");
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
    EXPECT_TRUE(fs::exists(locations.installDirectory / std::string(LaunchdIdentifiers::daemonBinaryName)));

    // makeConfig can fail, so its result is checked before the record is sent.
    const auto config = ApiAuthConfigWriter::makeConfig(true, "correct horse");
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(failureOf(awaitTask(client->saveApiAuth(*config))), "");
    // The helper writes exactly the client's encoding of the record, byte for byte.
    EXPECT_EQ(testing::readFile(locations.apiAuthFile()), *APIJSON::encoder().encode(*config));

    ASSERT_EQ(failureOf(awaitTask(client->uninstallService())), "");
    EXPECT_EQ(serviceManager.state(), ServiceJobState::notInstalled);
    EXPECT_FALSE(fs::exists(locations.installDirectory));
    // Empty, so all three operations went through the helper process.
    EXPECT_TRUE(runner->commandLines.empty());
}

TEST_F(PrivilegedHelperProcessTest, CarriesTheHelpersErrorsThrough) {
    startHelper();
    // The tool's message ends in a newline, which is absent from the text the client reports.
    serviceManager.failNextLoad("Unit kestrin.lumivane-server.service is masked.\n");
    EXPECT_EQ(failureOf(awaitTask(client->installService())),
              "Unit kestrin.lumivane-server.service is masked.");

    // A bundle path that was never written, so the helper reports the missing daemon binary by
    // name.
    const auto emptyBundle = makeClient(temporary / "Empty.app");
    EXPECT_EQ(failureOf(awaitTask(emptyBundle->installService())),
              "Missing bundled resource: " +
                  QString::fromStdString(std::string(LaunchdIdentifiers::daemonBinaryName)));
}

TEST_F(PrivilegedHelperProcessTest, AHelperThatRefusesTheCallerIsReportedInItsWords) {
    startHelper("deny-all-for-tests");
    EXPECT_EQ(failureOf(awaitTask(client->uninstallService())),
              "Not authorized (refused by the test authorizer).");
}

TEST_F(PrivilegedHelperProcessTest, AKilledHelperIsConnectionFailedAndTheNextOperationConnectsAfresh) {
    startHelper();
    ASSERT_EQ(failureOf(awaitTask(client->installService())), "");
    ASSERT_TRUE(client->hasConnection());

    helper->sendSignal(SIGKILL);
    ASSERT_TRUE(helper->waitForExit(10s).has_value());
    // The killed helper's socket file remains but refuses connections, so the call fails as
    // connectionFailed.
    EXPECT_EQ(failureOf(awaitTask(client->uninstallService())),
              "Could not connect to the privileged helper.");
    EXPECT_FALSE(client->hasConnection());
    // Still running, since the failed uninstall never reached the helper.
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);

    // A new helper on the same socket; the client connects afresh and this time the uninstall
    // succeeds.
    startHelper();
    EXPECT_EQ(failureOf(awaitTask(client->uninstallService())), "");
    EXPECT_EQ(serviceManager.state(), ServiceJobState::notInstalled);
}

} // namespace
} // namespace lumivane
