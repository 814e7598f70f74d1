// The whole system on this machine, below a scratch root: the application's logic (headless)
// installs the daemon from the assembled bundle, sees it running and answering, shows its log,
// protects its API with a password and removes it again. Once through the real privileged
// helper process on a socket, once through the administrator scripts run by a pkexec
// stand-in. A systemctl stand-in really starts and stops the installed daemon.

#include "ChildProcess.h"
#include "EventLoopWaiting.h"
#include "FreeLoopbackPort.h"
#include "LogsViewModel.h"
#include "PkexecRunner.h"
#include "PrivilegedHelperClient.h"
#include "QtPrinting.h"
#include "RecordingAdministratorRunner.h"
#include "ServerBundle.h"
#include "ServiceManagerStandIn.h"
#include "SettingsViewModel.h"
#include "SystemdHelperRegistration.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"
#include "lumivane/support/ShellQuote.h"

#include <QLocalSocket>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::awaitTask;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ServiceManagerStandIn;
using testing::TemporaryDirectory;

constexpr auto daemonUnit = linuxLayout.daemonServiceName;

std::vector<std::string> linesOf(const LogsViewModel& logs) {
    std::vector<std::string> lines;
    for (const QString& line : logs.lines()) {
        lines.push_back(line.toStdString());
    }
    return lines;
}

// One machine: a scratch root with the system's folders, the daemon's port, and a service
// manager that runs the daemon installed there.
struct Machine {
    explicit Machine(const fs::path& directory)
        : root(directory / "root"), serviceManager(directory / "service-manager", root, port),
          apiAuthOwner(std::to_string(::getuid()) + ":" + std::to_string(::getgid())) {
        fs::create_directories(locations.serviceDefinitionsDirectory);
        // The administrator path writes api-auth.json where this layout says; the test is not
        // necessarily root, so the file goes to the test's own user.
        layout.appSupportDirectory = dataDirectory;
        layout.apiAuthFileOwner = apiAuthOwner;
    }

    fs::path root;
    std::uint16_t port = testing::freeLoopbackPort();
    ServiceManagerStandIn serviceManager;
    privileged::HelperLocations locations =
        privileged::HelperLocations::forLayout(linuxLayout).underRoot(root);
    std::string dataDirectory = locations.dataDirectory.string();
    std::string apiAuthOwner;
    PlatformLayout layout = linuxLayout;
};

// What a flow left behind once the daemon was installed, and every run of systemctl.
struct FlowRecord {
    testing::TreeSnapshot installedFiles;
    testing::TreeSnapshot installedServiceDefinitions;
    std::vector<std::vector<std::string>> serviceControlRuns;
};

class EndToEndTest : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    // A quote and spaces in the bundle's path: every shell on the way must keep it whole.
    fs::path bundle = temporary / "Bob's apps" / "Lumivane Server.app";
    fs::path userTemporaryDirectory = temporary / "user-tmp";
    fs::path userSettingsFile = temporary / "home/.config/lumivane-server/user-settings.json";
    std::shared_ptr<testing::RecordingAdministratorRunner> unusedRunner =
        std::make_shared<testing::RecordingAdministratorRunner>();
    std::vector<std::unique_ptr<testing::ChildProcess>> helpers;

    void SetUp() override { fs::create_directories(userTemporaryDirectory); }

    // The build's bundle, as far as installing needs it; without the privileged helper the
    // application cannot register it and takes the administrator path.
    void copyBundle(bool withPrivilegedHelper) const {
        const fs::path resources = fs::path(LVS_BUNDLE_DIR) / "Contents/Resources";
        fs::create_directories(bundle / "Contents");
        fs::copy(resources, bundle / "Contents/Resources",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Private modes in the bundle, so that an install that does not give the placed items
        // 0755 shows.
        for (const char* item : {"lvs-daemon", "lvs-helper", "lib"}) {
            fs::permissions(bundle / "Contents/Resources/ServerBinaries" / item, fs::perms::owner_all);
        }
        if (!withPrivilegedHelper) {
            fs::remove_all(bundle / HelperBundleItems::helperExecutable);
        }
    }

    // The privileged helper's test build, allowing every caller, installing below the root.
    QString startHelper(const Machine& machine) {
        const fs::path socket = temporary / ("helper-" + std::to_string(helpers.size()) + ".sock");
        helpers.push_back(std::make_unique<testing::ChildProcess>(
            LVS_PRIVILEGED_HELPER_FOR_TESTS,
            std::vector<std::string>{"--socket", socket.string(), "--root", machine.root.string(),
                                     "--service-control-tool", machine.serviceManager.path().string(),
                                     "--authorizer", "allow-all-for-tests"},
            temporary / "helper.log"));
        const QString socketPath = QString::fromStdString(socket.string());
        EXPECT_TRUE(testing::processEventsUntil([&] {
            QLocalSocket probe;
            probe.connectToServer(socketPath);
            return probe.waitForConnected(100);
        })) << testing::readFile(temporary / "helper.log");
        return socketPath;
    }

    std::unique_ptr<PrivilegedHelperClient> helperPathClient(Machine& machine) {
        copyBundle(true);
        machine.serviceManager.setHelperSocketEnabled(true);
        const QString socket = startHelper(machine);
        return std::make_unique<PrivilegedHelperClient>(
            bundle,
            std::make_shared<SystemdHelperRegistration>(bundle, unusedRunner, linuxLayout,
                                                        machine.serviceManager.path()),
            std::make_shared<AdminShellInstaller>(bundle, unusedRunner, machine.layout,
                                                  userTemporaryDirectory),
            socket);
    }

    std::unique_ptr<PrivilegedHelperClient> administratorPathClient(Machine& machine) {
        copyBundle(false);
        machine.serviceManager.setHelperSocketEnabled(false);
        // As pkexec: the command runs with an emptied environment; the scripts are then told
        // where the machine's root and its systemctl are.
        const testing::FakeTool pkexec(
            temporary.path(), "pkexec",
            "exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LVS_INSTALL_ROOT=" +
                support::singleQuoted(machine.root.string()) + " LVS_SYSTEMCTL=" +
                support::singleQuoted(machine.serviceManager.path().string()) + " \"$@\"");
        const auto runner = std::make_shared<PkexecRunner>(pkexec.path());
        return std::make_unique<PrivilegedHelperClient>(
            bundle,
            std::make_shared<SystemdHelperRegistration>(bundle, runner, linuxLayout,
                                                        machine.serviceManager.path()),
            std::make_shared<AdminShellInstaller>(bundle, runner, machine.layout, userTemporaryDirectory),
            QString::fromStdString((temporary / "nobody-listens.sock").string()));
    }

    // Install, look, protect the API, uninstall: what the user does in the settings window.
    FlowRecord runWholeFlow(Machine& machine, std::unique_ptr<PrivilegedHelperClient> client) {
        FlowRecord record;
        const auto& daemonProcess = machine.serviceManager;
        SettingsViewModel model(ServiceMonitor(std::make_shared<SystemdServiceControl>(
                                    std::string(daemonUnit), machine.serviceManager.path())),
                                LocalAPIClient(machine.port, SettingsViewModel::apiTimeout),
                                std::move(client), userSettingsFile);
        const fs::path logsDirectory = machine.locations.logsDirectory;
        LogsViewModel logs(LogTailer(LogsViewModel::tailLength,
                                     [logsDirectory] {
                                         return logsDirectory /
                                                Paths::workerLogFileName(std::chrono::system_clock::now());
                                     }),
                           LogsViewModel::refreshInterval);
        const fs::path installedDaemon =
            machine.locations.installDirectory / std::string(LaunchdIdentifiers::daemonBinaryName);

        awaitTask(model.install());
        EXPECT_EQ(model.statusMessage(), "Service installed.") << daemonProcess.daemonOutput();
        EXPECT_EQ(model.daemonState(), DaemonState::running);
        EXPECT_EQ(model.apiHealth(), (APIHealth{true, QStringLiteral("2.0.0"), std::nullopt}));
        EXPECT_TRUE(daemonProcess.runningDaemon().has_value());
        EXPECT_TRUE(fs::exists(machine.locations.installDirectory / "lib"));
        record.installedFiles = testing::snapshotTree(machine.root / "usr", testing::TreeDetail::layout);
        record.installedServiceDefinitions =
            testing::snapshotTree(machine.locations.serviceDefinitionsDirectory, testing::TreeDetail::layout);

        // The Logs tab shows what the installed daemon wrote, down to the application's probes.
        logs.refresh();
        EXPECT_THAT(linesOf(logs), Contains(HasSubstr("lvs-daemon 2.0.0 listening on 127.0.0.1:" +
                                                      std::to_string(machine.port))));
        EXPECT_THAT(linesOf(logs), Contains(HasSubstr("\"GET /info/version\" 200")));

        model.assignPasswordEnabled(true);
        model.setPassword(QStringLiteral("correct horse"));
        EXPECT_TRUE(awaitTask(model.savePassword()));
        EXPECT_EQ(model.statusMessage(), "API password saved.");
        struct stat info {};
        EXPECT_EQ(::stat(machine.locations.apiAuthFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_TRUE(testing::processEventsUntil(
            [&] {
                logs.refresh();
                return logs.logText().contains("api-auth.json loaded; API password protection enabled");
            },
            5s))
            << logs.logText().toStdString();

        awaitTask(model.uninstall());
        EXPECT_EQ(model.statusMessage(), "Service uninstalled.");
        EXPECT_EQ(model.daemonState(), DaemonState::notInstalled);
        EXPECT_FALSE(model.apiHealth().isReachable);
        EXPECT_FALSE(daemonProcess.runningDaemon().has_value());
        EXPECT_FALSE(fs::exists(installedDaemon));
        EXPECT_FALSE(fs::exists(machine.locations.installDirectory));
        for (const auto& definition : machine.locations.installedServiceDefinitions()) {
            EXPECT_FALSE(fs::exists(definition)) << definition;
        }
        EXPECT_TRUE(fs::exists(machine.locations.apiAuthFile()));
        logs.refresh();
        EXPECT_THAT(linesOf(logs), Contains(HasSubstr("lvs-daemon stopped")));

        record.serviceControlRuns = machine.serviceManager.invocations();
        return record;
    }
};

TEST_F(EndToEndTest, InstallsWatchesProtectsAndRemovesTheDaemonThroughThePrivilegedHelper) {
    Machine machine(temporary / "machine");
    runWholeFlow(machine, helperPathClient(machine));
    EXPECT_TRUE(unusedRunner->commandLines.empty());
}

TEST_F(EndToEndTest, TheAdministratorPathDoesTheSameAndLeavesTheMachineAsTheHelperDoes) {
    Machine administered(temporary / "administered");
    const FlowRecord administrator = runWholeFlow(administered, administratorPathClient(administered));
    // The password record's temporary copy is gone.
    EXPECT_TRUE(fs::is_empty(userTemporaryDirectory));

    fs::remove_all(bundle);
    Machine helped(temporary / "helped");
    const FlowRecord helper = runWholeFlow(helped, helperPathClient(helped));
    EXPECT_EQ(testing::treeDifferences(helper.installedFiles, administrator.installedFiles), "");
    EXPECT_EQ(testing::treeDifferences(helper.installedServiceDefinitions,
                                       administrator.installedServiceDefinitions),
              "");
    EXPECT_EQ(administrator.serviceControlRuns, helper.serviceControlRuns);
    EXPECT_TRUE(unusedRunner->commandLines.empty());
}

} // namespace
} // namespace lumivane
