/*
 * Tests PrivilegedHelper's install, uninstall and API-auth saving in a scratch root, once with the
 * macOS layout under launchd and once with the Linux layout under systemd. Each fixture derives
 * locations under the root, builds a FakeServiceManager from them, binds the helper to that fake's
 * service control and writes a new server bundle. Failure tests compare tree snapshots taken
 * before and after to show nothing changed. Order tests read the fake's log, whose expected
 * "unload:" and "load:" lines list the install folder's entries at that moment, to show that
 * unloading comes before any file goes and loading after all are placed.
 */
#include "lumivane/privileged/PrivilegedHelper.h"

#include "FakeServiceManager.h"
#include "HelperErrorPrinting.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;
using testing::FakeServiceManager;
using testing::readFile;
using testing::ServiceManagerKind;
using testing::TemporaryDirectory;

// Pairs a layout with its service manager; platformName turns the layout's name into each
// instance's test name.
struct Platform {
    const PlatformLayout* layout;
    ServiceManagerKind serviceManager;
};

std::string platformName(const ::testing::TestParamInfo<Platform>& info) {
    return std::string(info.param.layout->name);
}

// lstat reads a symlink's own mode, not its target's, and the mask keeps the permission, set-ID
// and sticky bits. A failed lstat leaves info zeroed, so a missing path gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The whole install and uninstall in a scratch root, on each platform's layout and service manager.
class PrivilegedHelperTest : public ::testing::TestWithParam<Platform> {
protected:
    // Order matters here: members are initialized in declaration order, and each initializer below
    // uses the members above it.
    TemporaryDirectory temporary;
    fs::path root = temporary / "root";
    HelperLocations locations = HelperLocations::forLayout(*GetParam().layout).underRoot(root);
    FakeServiceManager serviceManager{temporary / "tools", GetParam().serviceManager, locations};
    PrivilegedHelper helper{locations, serviceManager.serviceControl()};
    // Content tagged "new" lets the checks tell these files apart from the "old" bundle's.
    fs::path bundle = testing::writeServerBundle(temporary / "new" / "Lumivane Server.app", locations, "new");

    // The service manager's own folder is part of every system; the helper does not make it.
    void SetUp() override { fs::create_directories(locations.serviceDefinitionsDirectory); }

    // What the installation folder holds once the new bundle is installed.
    std::string installedEntries() const {
        std::vector<std::string> names;
        for (const auto& item : locations.serverItems()) {
            if (!item.isServiceDefinition) {
                // Only the first component of the destination relative to the install folder is
                // kept, so nested items collapse to their top entry. Sorting and removing
                // duplicates then give a listing such as "a b ", with a trailing space, which is
                // the form the expected log lines use.
                names.push_back(fs::relative(item.destination, locations.installDirectory).begin()->string());
            }
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string listing;
        for (const auto& name : names) {
            listing += name + " ";
        }
        return listing;
    }

    // An earlier version installed and loaded, with a file the new version no longer ships.
    void installOldVersion(ServiceJobState state) {
        const auto old = temporary / "old" / "Lumivane Server.app";
        // The old bundle is written only once, so a test can call this again within a loop.
        if (!fs::exists(old)) {
            testing::writeServerBundle(old, locations, "old");
        }
        // A failure here returns only from this function; the test body goes on after it.
        ASSERT_EQ(helper.installService(old.string()), std::nullopt);
        testing::writeFile(locations.installDirectory / "stale-file", "left by an earlier version");
        // The state is set after the install has loaded the job, and the log is cleared so that a
        // test sees only the changes made by the call it makes.
        serviceManager.setState(state);
        serviceManager.forgetChanges();
    }

    void expectNewVersionInPlace() const {
        const auto serverBinaries = HelperLocations::serverBinariesDirectory(bundle);
        for (const auto& item : locations.serverItems()) {
            SCOPED_TRACE(item.source.string());
            ASSERT_TRUE(fs::exists(item.destination));
            if (item.isServiceDefinition) {
                EXPECT_EQ(readFile(item.destination), "definition new\n");
                EXPECT_EQ(modeOf(item.destination), 0644u) << "read by the service manager, changed by root";
            } else if (fs::is_directory(item.destination)) {
                EXPECT_EQ(modeOf(item.destination), 0755u);
                EXPECT_EQ(readFile(item.destination / "library.new"), item.source.string() + " new\n");
                EXPECT_EQ(modeOf(item.destination / "library.new"), 0640u)
                    << "items inside keep their mode, masked to 0755";
                EXPECT_TRUE(fs::is_symlink(item.destination / "current")) << "links are copied as links";
                EXPECT_EQ(fs::read_symlink(item.destination / "current"), "library.new");
            } else {
                EXPECT_EQ(modeOf(item.destination), 0755u);
                // A plain file must match the bundle's copy byte for byte.
                EXPECT_EQ(readFile(item.destination), readFile(serverBinaries / item.source));
            }
        }
        // The stale file's absence shows that the old folder was replaced, not merged with the new
        // one.
        EXPECT_FALSE(fs::exists(locations.installDirectory / "stale-file"));
        EXPECT_TRUE(fs::is_directory(locations.logsDirectory));
        EXPECT_TRUE(fs::is_directory(locations.dataDirectory));
    }
};

TEST_P(PrivilegedHelperTest, FirstInstallPlacesEveryItemAndOnlyLoadsTheJob) {
    EXPECT_EQ(helper.installService(bundle.string()), std::nullopt);

    expectNewVersionInPlace();
    EXPECT_EQ(serviceManager.changes(),
              std::vector<std::string>{"load: " + installedEntries() + "| definition present"});
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
}

TEST_P(PrivilegedHelperTest, InstallOverALoadedJobUnloadsItBeforeAnyFileGoesAndLoadsAfterAllAreInPlace) {
    // The old job is unloaded whether it was running or stopped, and in both cases the job ends up
    // running.
    for (const auto state : {ServiceJobState::running, ServiceJobState::stopped}) {
        SCOPED_TRACE(state == ServiceJobState::running ? "running" : "stopped");
        installOldVersion(state);

        EXPECT_EQ(helper.installService(bundle.string()), std::nullopt);

        expectNewVersionInPlace();
        // The unload still sees the old entries plus stale-file, and the load sees only the new
        // entries.
        EXPECT_EQ(
            serviceManager.changes(),
            (std::vector<std::string>{"unload: " + installedEntries() + "stale-file | definition present",
                                      "load: " + installedEntries() + "| definition present"}));
        EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
    }
}

// An installation from before the daemon had socket units: systemd cannot disable units it
// does not know, so only the service is unloaded, and the new installation brings the sockets.
TEST_P(PrivilegedHelperTest, InstallOverAnInstallationWithoutSocketUnitsUnloadsOnlyWhatThereIs) {
    installOldVersion(ServiceJobState::running);
    // Deleting the socket definitions gives an old installation made without socket units.
    for (const auto& name : locations.daemonSocketDefinitionNames) {
        fs::remove(locations.serviceDefinitionsDirectory / name);
    }

    EXPECT_EQ(helper.installService(bundle.string()), std::nullopt);

    expectNewVersionInPlace();
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
    // On systemd, the disable run must name the service unit alone.
    if (GetParam().serviceManager == ServiceManagerKind::systemd) {
        const auto runs = serviceManager.tool().invocations();
        EXPECT_NE(std::ranges::find(
                      runs, std::vector<std::string>{"disable", "--now", "kestrin.lumivane-server.service"}),
                  runs.end());
    }
}

TEST_P(PrivilegedHelperTest, LoadsTheInstalledDefinition) {
    ASSERT_EQ(helper.installService(bundle.string()), std::nullopt);

    const auto runs = serviceManager.tool().invocations();
    ASSERT_FALSE(runs.empty());
    // launchd's last run must bootstrap the installed definition into the system domain.
    if (GetParam().serviceManager == ServiceManagerKind::launchd) {
        EXPECT_EQ(runs.back(), (std::vector<std::string>{"bootstrap", "system",
                                                         locations.installedServiceDefinition().string()}));
    } else {
        // The unit is enabled and started last; only probes of whether it runs come after.
        const auto enabled = std::ranges::find(
            runs, std::vector<std::string>{"enable", "--now", "kestrin.lumivane-server.service"});
        ASSERT_NE(enabled, runs.end());
        for (auto after = enabled + 1; after != runs.end(); ++after) {
            // Every run after the enable must be a "show" probe.
            EXPECT_EQ(after->front(), "show");
        }
        // Its sockets listen before it starts, so the ports are the service manager's from then on.
        const auto listening = std::ranges::find(
            runs, std::vector<std::string>{"enable", "--now", "kestrin.lumivane-server.socket",
                                           "kestrin.lumivane-server-tls.socket",
                                           "kestrin.lumivane-server-actions.socket"});
        // If the socket enable was never run, find returns end(), which does not compare below
        // enabled, so the check fails.
        EXPECT_LT(listening, enabled);
        EXPECT_EQ(serviceManager.socketChanges(),
                  std::vector<std::string>{
                      "listen: kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket "
                      "kestrin.lumivane-server-actions.socket"});
    }
}

// A link at the top of ServerBinaries that leads inside the bundle is installed as the link:
// giving the item mode 0755 must not reach what it names (here a file copied later, so that
// the link still leads nowhere when its item is placed).
TEST_P(PrivilegedHelperTest, ATopLevelLinkIsInstalledAsALinkAndWhatItNamesKeepsItsMode) {
    const auto serverBinaries = HelperLocations::serverBinariesDirectory(bundle);
    // The link's target sits inside the shared library item, which is copied after the link.
    const fs::path real = locations.sharedLibraryItem / "helper.real";
    testing::writeFile(serverBinaries / real, "#!/bin/sh\n");
    fs::permissions(serverBinaries / real, fs::perms(0700));
    fs::remove(serverBinaries / "lvs-helper");
    // The link is relative, so it names helper.real inside whatever folder it is placed in.
    fs::create_symlink(real, serverBinaries / "lvs-helper");

    EXPECT_EQ(helper.installService(bundle.string()), std::nullopt);

    EXPECT_EQ(fs::read_symlink(locations.installDirectory / "lvs-helper"), real);
    // The target keeps its 0700 rather than the 0755 given to the link's item.
    EXPECT_EQ(modeOf(locations.installDirectory / real), 0700u);
}

TEST_P(PrivilegedHelperTest, AMissingItemFailsWithItsNameAndChangesNothing) {
    installOldVersion(ServiceJobState::running);
    const auto before = testing::snapshotTree(root, testing::TreeDetail::layout);
    // The number of tool runs so far; the check below expects it not to grow by even one.
    const auto runsBefore = serviceManager.tool().invocations().size();

    for (const auto& item : locations.serverItems()) {
        const auto incomplete =
            temporary / ("without " + item.source.filename().string()) / "Lumivane Server.app";
        testing::writeServerBundle(incomplete, locations, "new");
        fs::remove_all(HelperLocations::serverBinariesDirectory(incomplete) / item.source);

        // Each attempt must fail with helper code 10 and name only the missing item's file name.
        EXPECT_EQ(helper.installService(incomplete.string()),
                  HelperError::helper(10, "Missing bundled resource: " + item.source.filename().string()));
    }
    // One comparison covers every attempt: the root's layout must be unchanged after all of them.
    EXPECT_EQ(testing::treeDifferences(before, testing::snapshotTree(root, testing::TreeDetail::layout)), "");
    EXPECT_EQ(serviceManager.tool().invocations().size(), runsBefore) << "not even a probe";
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
}

// A limit on the size of the files this process writes, for as long as it lives: a copy of a
// larger file fails with EFBIG partway, after the items before it were copied.
class FileSizeLimit {
public:
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default; with the signal
    // ignored, the write fails with EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the
        // soft limit back.
        const rlimit limited{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Restores the old limit and then the old handler, the reverse of the order in the
    // constructor.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

// A copy that fails partway (here the shared library, after both executables) once left the
// old installation removed, the new one half copied and the old service definition in place.
TEST_P(PrivilegedHelperTest, ACopyFailingPartwayLeavesTheOldInstallationAndDefinitionExactlyAsTheyWere) {
    installOldVersion(ServiceJobState::running);
    // Every file as it was, times included; and nowhere anything more or less.
    const auto installedBefore =
        testing::snapshotTree(locations.installDirectory, testing::TreeDetail::everything);
    std::vector<testing::TreeSnapshot> definitionsBefore;
    for (const auto& definition : locations.installedServiceDefinitions()) {
        definitionsBefore.push_back(testing::snapshotTree(definition, testing::TreeDetail::everything));
    }
    const auto before = testing::snapshotTree(root, testing::TreeDetail::layout);
    const auto library = HelperLocations::serverBinariesDirectory(bundle) / locations.sharedLibraryItem;
    // 64 KiB is over the 16 KiB limit set below, so copying this file fails partway through the
    // library item.
    testing::writeFile(library / "large", std::string(64 * 1024, 'x'));

    HelperReply reply;
    {
        // The inner scope limits file sizes for the install call alone, not for the snapshots and
        // checks that follow.
        const FileSizeLimit limit(16 * 1024);
        reply = helper.installService(bundle.string());
    }

    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->domain, posixErrorDomain);
    EXPECT_EQ(reply->code, EFBIG) << reply->message;
    EXPECT_EQ(
        testing::treeDifferences(installedBefore, testing::snapshotTree(locations.installDirectory,
                                                                        testing::TreeDetail::everything)),
        "");
    // index walks definitionsBefore in step, since both come from the same
    // installedServiceDefinitions sequence.
    for (std::size_t index = 0; const auto& definition : locations.installedServiceDefinitions()) {
        EXPECT_EQ(
            testing::treeDifferences(definitionsBefore[index++],
                                     testing::snapshotTree(definition, testing::TreeDetail::everything)),
            "")
            << definition;
    }
    EXPECT_EQ(testing::treeDifferences(before, testing::snapshotTree(root, testing::TreeDetail::layout)), "")
        << "nothing staged is left behind";
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
    // An empty log means the job was never unloaded: the copy failed before the service manager
    // was touched.
    EXPECT_TRUE(serviceManager.changes().empty());
}

TEST_P(PrivilegedHelperTest, AFailingUnloadEndsInstallAndUninstallBeforeAnyFileIsRemoved) {
    installOldVersion(ServiceJobState::running);
    const auto before = testing::snapshotTree(root, testing::TreeDetail::layout);

    // Three cases: tool output trimmed of surrounding whitespace, empty output giving an empty
    // message, and non-UTF-8 output replaced by the tool's name.
    for (const auto& [standardError, message] : std::vector<std::pair<std::string, std::string>>{
             {"\n  Boot-out failed: 5: Input/output error \n\n", "Boot-out failed: 5: Input/output error"},
             {"", ""},
             // Text that is not UTF-8 is not passed on; the tool is named instead.
             {"Boot-out failed: \xff\xfe", GetParam().serviceManager == ServiceManagerKind::launchd
                                               ? "launchctl failed"
                                               : "systemctl failed"}}) {
        // The failure is armed again before uninstall, so that each of the two calls meets a
        // failing unload.
        serviceManager.failNextUnload(standardError);
        EXPECT_EQ(helper.installService(bundle.string()), HelperError::helper(30, message));
        serviceManager.failNextUnload(standardError);
        EXPECT_EQ(helper.uninstallService(), HelperError::helper(30, message));
    }
    // After all six failed calls, the layout under the root must be the same as before.
    EXPECT_EQ(testing::treeDifferences(before, testing::snapshotTree(root, testing::TreeDetail::layout)), "");
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);
}

TEST_P(PrivilegedHelperTest, AFailingLoadLeavesTheNewFilesInPlace) {
    // On a first install, a failing load still leaves the job not installed while the new files
    // stay in place.
    serviceManager.failNextLoad("Bootstrap failed: 5: Input/output error\n");

    EXPECT_EQ(helper.installService(bundle.string()),
              HelperError::helper(30, "Bootstrap failed: 5: Input/output error"));
    expectNewVersionInPlace();
    EXPECT_EQ(serviceManager.state(), ServiceJobState::notInstalled);
}

TEST_P(PrivilegedHelperTest, AServiceManagerThatCannotStartSkipsTheUnloadAndFailsTheLoadWithTheSystemError) {
    // A tool path that does not exist makes running the tool fail with ENOENT.
    const auto missing = temporary / "no-such-tool";
    std::shared_ptr<const ServiceControl> serviceControl;
    if (GetParam().serviceManager == ServiceManagerKind::launchd) {
        serviceControl = std::make_shared<LaunchdServiceControl>("kestrin.lumivane-server", missing);
    } else {
        serviceControl = std::make_shared<SystemdServiceControl>("kestrin.lumivane-server.service", missing);
    }
    PrivilegedHelper withoutTool(locations, serviceControl);

    const auto reply = withoutTool.installService(bundle.string());

    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->domain, posixErrorDomain);
    EXPECT_EQ(reply->code, ENOENT);
    // The files are in place, so the failure came at the load, after the copy.
    expectNewVersionInPlace();
}

TEST_P(PrivilegedHelperTest, AFileSystemErrorReachesTheClientWithErrnoAndPath) {
    fs::create_directories(locations.installDirectory.parent_path().parent_path());
    // A file sits where the install folder's parent belongs, so creating the install folder must
    // fail.
    testing::writeFile(locations.installDirectory.parent_path(), "a file where a folder belongs");

    const auto reply = helper.installService(bundle.string());

    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->domain, posixErrorDomain);
    // Which of the two errors is reported depends on the call that meets the file.
    EXPECT_TRUE(reply->code == ENOTDIR || reply->code == EEXIST) << reply->code;
    EXPECT_NE(reply->message.find(locations.installDirectory.parent_path().string()), std::string::npos)
        << reply->message;
    // The failure comes before any unload or load is recorded.
    EXPECT_TRUE(serviceManager.changes().empty());
}

TEST_P(PrivilegedHelperTest, RepeatedInstallReplacesEverythingEachTime) {
    ASSERT_EQ(helper.installService(bundle.string()), std::nullopt);
    ASSERT_EQ(helper.installService(bundle.string()), std::nullopt);

    expectNewVersionInPlace();
    // The second install unloads and reloads the same entries, since it replaced the files with
    // identical ones.
    const std::string loaded = installedEntries() + "| definition present";
    EXPECT_EQ(serviceManager.changes(),
              (std::vector<std::string>{"load: " + loaded, "unload: " + loaded, "load: " + loaded}));
}

TEST_P(PrivilegedHelperTest, UninstallUnloadsThenRemovesTheFilesAndKeepsLogsAndPasswordFile) {
    installOldVersion(ServiceJobState::running);
    // The auth file is saved before uninstalling, so the test can show that uninstall keeps it.
    ASSERT_EQ(helper.saveApiAuth("{\"passwordEnabled\":false}"), std::nullopt);

    EXPECT_EQ(helper.uninstallService(), std::nullopt);

    EXPECT_EQ(serviceManager.changes(),
              std::vector<std::string>{"unload: " + installedEntries() + "stale-file | definition present"});
    EXPECT_FALSE(fs::exists(locations.installDirectory));
    for (const auto& definition : locations.installedServiceDefinitions()) {
        EXPECT_FALSE(fs::exists(definition)) << definition;
    }
    if (GetParam().serviceManager == ServiceManagerKind::systemd) {
        // On systemd, uninstall closes all three sockets together.
        EXPECT_EQ(serviceManager.socketChanges(),
                  std::vector<std::string>{
                      "close: kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket "
                      "kestrin.lumivane-server-actions.socket"});
    }
    EXPECT_TRUE(fs::is_directory(locations.logsDirectory));
    EXPECT_EQ(readFile(locations.apiAuthFile()), "{\"passwordEnabled\":false}");
    EXPECT_EQ(serviceManager.state(), ServiceJobState::notInstalled);

    // Again, with nothing installed: no change is made and it still succeeds.
    EXPECT_EQ(helper.uninstallService(), std::nullopt);
    // The second uninstall adds nothing to the log, which still holds only the first unload.
    EXPECT_EQ(serviceManager.changes().size(), 1u);
}

// Where the package ships the daemon's units, they run its own binaries: an install copies
// nothing and takes away what an earlier install copied; an uninstall leaves the package's units.
TEST_P(PrivilegedHelperTest, WithThePackagesUnitsInstallOnlyEnablesThemAndRemovesAnEarlierCopy) {
    // A layout with no packaged definitions folder cannot take this path, so the test is skipped.
    if (locations.packagedServiceDefinitionsDirectory.empty()) {
        GTEST_SKIP() << "no package ships the daemon on " << GetParam().layout->name;
    }
    installOldVersion(ServiceJobState::running);
    const auto packaged =
        locations.packagedServiceDefinitionsDirectory / locations.daemonServiceDefinitionName;
    fs::create_directories(packaged.parent_path());
    for (const auto& definition : locations.installedServiceDefinitions()) {
        // A package definition is written under each installed definition's file name, so every
        // unit has a packaged copy.
        testing::writeFile(packaged.parent_path() / definition.filename(), "the package's definition\n");
    }
    ASSERT_TRUE(locations.daemonIsPackaged());

    EXPECT_EQ(helper.installService(bundle.string()), std::nullopt);

    // The load sees an empty install folder and no installed definition, because the packaged
    // units are used.
    EXPECT_EQ(serviceManager.changes(),
              (std::vector<std::string>{"unload: " + installedEntries() + "stale-file | definition present",
                                        "load: | definition absent"}));
    EXPECT_FALSE(fs::exists(locations.installDirectory)) << "nothing of the bundle is copied";
    for (const auto& definition : locations.installedServiceDefinitions()) {
        EXPECT_FALSE(fs::exists(definition)) << definition;
    }
    EXPECT_TRUE(fs::is_directory(locations.logsDirectory));
    EXPECT_TRUE(fs::is_directory(locations.dataDirectory));
    EXPECT_EQ(serviceManager.state(), ServiceJobState::running);

    EXPECT_EQ(helper.uninstallService(), std::nullopt);
    EXPECT_EQ(serviceManager.state(), ServiceJobState::notInstalled);
    EXPECT_EQ(readFile(packaged), "the package's definition\n") << "the package's files are the package's";

    // A start that fails leaves nothing enabled, since a disabled daemon shows as not installed;
    // the service manager is asked to unload before every install and uninstall all the same.
    serviceManager.forgetChanges();
    // The expected log is unload, then the failing load, then a further unload, so nothing is left
    // enabled.
    serviceManager.failNextLoad("Address already in use");
    EXPECT_NE(helper.installService(bundle.string()), std::nullopt);
    EXPECT_EQ(serviceManager.changes(),
              (std::vector<std::string>{"unload: | definition absent", "load: | definition absent",
                                        "unload: | definition absent"}));

    // Only a regular file is the package's: a link in its place is not, and the bundle is copied.
    fs::remove(packaged);
    // A link to the bundle takes the regular file's place, which must make daemonIsPackaged false.
    fs::create_symlink(bundle, packaged);
    EXPECT_FALSE(locations.daemonIsPackaged());
    EXPECT_EQ(helper.installService(bundle.string()), std::nullopt);
    expectNewVersionInPlace();
}

// Two instances: the macOS layout with launchd, and the Linux layout with systemd.
INSTANTIATE_TEST_SUITE_P(Layouts, PrivilegedHelperTest,
                         ::testing::Values(Platform{&macOSLayout, ServiceManagerKind::launchd},
                                           Platform{&linuxLayout, ServiceManagerKind::systemd}),
                         platformName);

class SaveApiAuthTest : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    // The tool path does not exist; the comment below says saving never needs it.
    HelperLocations locations = HelperLocations::forLayout(linuxLayout).underRoot(temporary / "root");
    // Saving never reaches the service manager.
    PrivilegedHelper helper{locations,
                            std::make_shared<SystemdServiceControl>("unused", temporary / "no-tool")};
};

TEST_F(SaveApiAuthTest, StoresExactlyTheBytesReceivedForRootAlone) {
    for (const std::string& bytes : {std::string("{\"passwordEnabled\":true,\"passwordHash\":\"aGFzaA==\"}"),
                                     std::string("not JSON \xff\x00 at all", 17), std::string()}) {
        EXPECT_EQ(helper.saveApiAuth(bytes), std::nullopt);

        EXPECT_EQ(readFile(locations.apiAuthFile()), bytes);
        struct stat info {};
        ASSERT_EQ(::stat(locations.apiAuthFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Owner and group must both be root's, whatever the content.
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
    }
    // The file must sit directly in the data folder.
    EXPECT_EQ(locations.apiAuthFile().parent_path(), locations.dataDirectory);
}

TEST_F(SaveApiAuthTest, TheFileTakesRootsGroupEvenFromASetGroupIdFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing the file to root needs root";
    }
    // A new file in a set-group-ID folder starts with the folder's group, not root's.
    constexpr gid_t otherGroup = 65534;
    fs::create_directories(locations.dataDirectory);
    ASSERT_EQ(::chown(locations.dataDirectory.c_str(), 0, otherGroup), 0);
    // The folder gets another group and the set-group-ID bit, so a new file in it would inherit
    // that group unless the helper sets it.
    ASSERT_EQ(::chmod(locations.dataDirectory.c_str(), 02755), 0);

    EXPECT_EQ(helper.saveApiAuth("{}"), std::nullopt);

    struct stat info {};
    ASSERT_EQ(::stat(locations.apiAuthFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
}

TEST_F(SaveApiAuthTest, IgnoresTheConfigurationFolderOverride) {
    // The override lasts for this scope; the file must still go to the layout's path, and the
    // override folder must never be created.
    testing::EnvironmentOverride configDirectory("LVS_CONFIG_DIR", (temporary / "elsewhere").string());

    EXPECT_EQ(helper.saveApiAuth("{}"), std::nullopt);

    EXPECT_EQ(readFile(locations.apiAuthFile()), "{}");
    EXPECT_FALSE(fs::exists(temporary / "elsewhere"));
}

TEST_F(SaveApiAuthTest, AFolderThatCannotBeCreatedIsTheSystemErrorWithItsPath) {
    fs::create_directories(locations.dataDirectory.parent_path());
    // A file sits where the data folder belongs, so creating the folder fails.
    testing::writeFile(locations.dataDirectory, "a file where the folder belongs");

    const auto reply = helper.saveApiAuth("{}");

    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->domain, posixErrorDomain);
    EXPECT_TRUE(reply->code == ENOTDIR || reply->code == EEXIST) << reply->code;
    EXPECT_NE(reply->message.find(locations.dataDirectory.string()), std::string::npos) << reply->message;
    // The file in the way must be left exactly as it was.
    EXPECT_EQ(readFile(locations.dataDirectory), "a file where the folder belongs");
}

} // namespace
} // namespace lumivane::privileged
