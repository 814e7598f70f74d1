// Both ways to root install the same bundles, and must leave the machine alike: the
// privileged helper (its install, in this process) and the administrator script (bash, as
// pkexec would run it, under a umask of 000). The bundles are a user's: loosely moded, owned by
// that user, with links that lead inside them, out of them, or out by way of another link, and
// things that are not files at all. Nothing either way installs may be changeable by a user.

#include "FakeServiceManager.h"
#include "HelperErrorPrinting.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"
#include "lumivane/privileged/PrivilegedHelper.h"
#include "lumivane/support/Process.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using privileged::HelperLocations;
using testing::readFile;
using testing::writeFile;

constexpr uid_t user = 65534; // nobody, the bundle's owner
// The bundle's group. The tests below also hand it to the folder above the installation, to see
// whether installed items inherit it.
constexpr gid_t userGroup = 65534;

// lchown changes a link itself and not what it names. Links in the bundle are then owned by the
// user too, and nothing outside is touched.
void own(const fs::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// The result of one install attempt, in a form shared by the helper's reply and the script's exit
// status.
struct Outcome {
    bool succeeded;
    std::string message; // the reply's, or what the script wrote to standard error
};

// A machine below a scratch root, with its service manager's folder and a fake systemctl.
struct Machine {
    // The initializers rely on declaration order. root is built first, locations from root, and
    // serviceManager from locations, so reordering the fields would hand them unbuilt values. The
    // service definitions folder exists beforehand, as it does on a real machine.
    explicit Machine(const fs::path& directory)
        : root(directory / "root"), locations(HelperLocations::forLayout(linuxLayout).underRoot(root)),
          serviceManager(directory / "tools", testing::ServiceManagerKind::systemd, locations) {
        fs::create_directories(locations.serviceDefinitionsDirectory);
    }

    // What an install leaves: the installation, the daemon's units, the log and data folders.
    testing::TreeSnapshot installed() const {
        // Each place's snapshot is merged under its path relative to root plus the entry's name.
        // The two machines' trees are keyed alike and can be compared item by item. Only these
        // places are covered, not the whole root.
        testing::TreeSnapshot all;
        auto places = locations.installedServiceDefinitions();
        places.insert(places.end(),
                      {locations.installDirectory, locations.logsDirectory, locations.dataDirectory});
        for (const auto& place : places) {
            for (auto& [name, description] : testing::snapshotTree(place, testing::TreeDetail::layout)) {
                all[place.lexically_relative(root).string() + "/" + name] = description;
            }
        }
        return all;
    }

    fs::path root;
    HelperLocations locations;
    testing::FakeServiceManager serviceManager;
};

class HostileBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ways change owners to root and to another user, which only root may do.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installs as root do; needs root";
        }
        // The scratch folder is open to the bundle's owner, as a home folder is to its user.
        fs::permissions(temporary.path(), fs::perms(0711));
        // bundle is already written by this point, since members are initialized before SetUp
        // runs.
        serverBinaries = HelperLocations::serverBinariesDirectory(bundle);
    }

    // The helper returns no error on success, so success gives an empty message, as the script's
    // empty standard error does.
    Outcome installWithHelper(Machine& machine, const std::string& bundlePath) const {
        privileged::PrivilegedHelper helper(machine.locations, machine.serviceManager.serviceControl());
        const auto reply = helper.installService(bundlePath);
        return {!reply.has_value(), reply ? reply->message : ""};
    }

    Outcome installWithScript(Machine& machine, const std::string& bundlePath) const {
        // /bin/sh sets umask 000 and then replaces itself with bash. The script path and bundle
        // path reach bash as "$0" and "$1" of the -c string, so spaces and quotes in them pass
        // unchanged. LVS_INSTALL_ROOT and LVS_SYSTEMCTL point the script at this machine's root
        // and its fake systemctl.
        const auto run = support::runProcess(
            {.program = "/bin/sh",
             .arguments = {"-c", "umask 000 && exec /bin/bash \"$0\" \"$1\"",
                           std::string(LVS_BUNDLE_SCRIPTS_DIR) + "/install-daemon-admin.sh", bundlePath},
             .standardInput = support::StreamMode::discard,
             .standardOutput = support::StreamMode::discard,
             .standardError = support::StreamMode::pipe,
             .environment =
                 std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                          "LVS_INSTALL_ROOT=" + machine.root.string(),
                                          "LVS_SYSTEMCTL=" + machine.serviceManager.tool().path().string()},
             .timeout = std::chrono::seconds(60)});
        if (!run) {
            throw std::system_error(run.error(), "install-daemon-admin.sh");
        }
        std::string message = run->standardError;
        // Trailing newlines are dropped so the script's last line compares equal to the helper's
        // reply message.
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        return {run->exitStatus == 0, message};
    }

    // Installs the bundle both ways, each on a machine of its own, and expects the same outcome.
    Outcome installBothWays(const std::string& bundlePath) {
        // Each way uses its own machine, so neither sees what the other left behind. The
        // expectations do not stop the test, and the helper's outcome is returned for the caller's
        // checks.
        const Outcome helped = installWithHelper(helperMachine, bundlePath);
        const Outcome scripted = installWithScript(scriptMachine, bundlePath);
        EXPECT_EQ(helped.succeeded, scripted.succeeded) << helped.message << "\n" << scripted.message;
        EXPECT_EQ(helped.message, scripted.message);
        // treeDifferences gives an empty string when the two trees match in layout, modes and
        // owners.
        EXPECT_EQ(testing::treeDifferences(helperMachine.installed(), scriptMachine.installed()), "");
        return helped;
    }

    // The bundle and everything in it handed to its user.
    void giveBundleToItsUser() const {
        // The bundle's own folder is handed over first, then every entry under it. Links are
        // chowned themselves and are not followed into folders, so nothing outside the bundle
        // changes owner.
        own(bundle, user, userGroup);
        for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
            own(entry.path(), user, userGroup);
        }
    }

    // The members are built in this order: the scratch folder, then both machines below it, then
    // the bundle at version "1". The bundle uses helperMachine's locations, so helperMachine must
    // come before it.
    testing::TemporaryDirectory temporary;
    Machine helperMachine{temporary / "helped"};
    Machine scriptMachine{temporary / "scripted"};
    // The folder name has a space and an apostrophe, so both ways must carry such a path whole.
    fs::path bundle = testing::writeServerBundle(temporary / "Bob's apps" / "Lumivane Server.app",
                                                 helperMachine.locations, "1");
    fs::path serverBinaries;
    // Only named here. The refusal test creates it and puts a user's file in it.
    fs::path outside = temporary / "outside";
};

// lstat reads a link's own mode. The mask keeps the permission bits plus setuid, setgid and
// sticky. A failed lstat is not checked and leaves a mode of 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(HostileBundleTest, ALooselyModedBundleOfAUserInstallsForRootAloneWithMaskedModes) {
    // As a bundle unpacked under umask 000, or from a stick that knows no modes.
    fs::create_directories(serverBinaries / "lib/sticky");
    writeFile(serverBinaries / "lib/sticky/inside", "x");
    writeFile(serverBinaries / "lib/set-user-id", "x");
    writeFile(serverBinaries / "lib/set-group-id", "x");
    writeFile(serverBinaries / "lib/private", "x");
    // The list covers world-writable, setuid, setgid, sticky and owner-only modes on files,
    // folders and the unit files.
    for (const auto& [item, mode] :
         std::vector<std::pair<std::string, mode_t>>{{"lvs-daemon", 04777},
                                                     {"lvs-helper", 0777},
                                                     {"lib", 0777},
                                                     {"lib/library.1", 0777},
                                                     {"lib/sticky", 01777},
                                                     {"lib/sticky/inside", 0666},
                                                     {"lib/set-user-id", 04755},
                                                     {"lib/set-group-id", 02775},
                                                     {"lib/private", 0600},
                                                     {"kestrin.lumivane-server.service", 0666},
                                                     {"kestrin.lumivane-server.socket", 0666},
                                                     {"kestrin.lumivane-server-tls.socket", 04777}}) {
        ASSERT_EQ(::chmod((serverBinaries / item).c_str(), mode), 0) << item;
    }
    // This runs after chmod, so the bundle ends up both loosely moded and owned by the user.
    giveBundleToItsUser();
    // The folders above the installation hand down another group, as a set-group-ID folder does.
    for (Machine* machine : {&helperMachine, &scriptMachine}) {
        // The folder above the installation is group-owned by the user's group with the setgid
        // bit. New folders under it would take that group unless the install sets the owner
        // itself, which the owner check below requires.
        const fs::path libexec = machine->locations.installDirectory.parent_path();
        fs::create_directories(libexec);
        own(libexec, 0, userGroup);
        fs::permissions(libexec, fs::perms(02755));
    }

    ASSERT_TRUE(installBothWays(bundle.string()).succeeded);

    const auto& installed = helperMachine.locations;
    // Write bits for group and others are dropped, as are setuid, setgid and sticky, while read
    // and execute are kept. For example, 04777 and 02775 become 0755, and 0666 becomes 0644.
    // Owner-only 0600 stays 0600 and is not widened. Only the helper's machine is checked here;
    // installBothWays already compared it with the script's.
    const std::vector<std::pair<fs::path, mode_t>> expectedModes{
        {installed.installDirectory, 0755},
        {installed.installDirectory / "lvs-daemon", 0755},
        {installed.installDirectory / "lvs-helper", 0755},
        {installed.installDirectory / "lib", 0755},
        {installed.installDirectory / "lib/library.1", 0755},
        {installed.installDirectory / "lib/sticky", 0755},
        {installed.installDirectory / "lib/sticky/inside", 0644},
        {installed.installDirectory / "lib/set-user-id", 0755},
        {installed.installDirectory / "lib/set-group-id", 0755},
        {installed.installDirectory / "lib/private", 0600},
        {installed.installedServiceDefinition(), 0644},
        {installed.serviceDefinitionsDirectory / "kestrin.lumivane-server.socket", 0644},
        {installed.serviceDefinitionsDirectory / "kestrin.lumivane-server-tls.socket", 0644},
        {installed.logsDirectory, 0755},
        {installed.dataDirectory, 0755},
    };
    for (const auto& [path, mode] : expectedModes) {
        EXPECT_EQ(modeOf(path), mode) << path;
    }
    // Every item in the installed places must belong to root, group included, whatever the
    // bundle's owner or an inherited group.
    for (const auto& [name, description] : helperMachine.installed()) {
        EXPECT_NE(description.find(" owner 0:0"), std::string::npos) << name << ": " << description;
    }
}

TEST_F(HostileBundleTest, LogAndDataFoldersOpenedToAUserAreClosedAgain) {
    // Both machines start with log and data folders owned by the user and open to everyone, so
    // both ways must repair them.
    for (Machine* machine : {&helperMachine, &scriptMachine}) {
        for (const auto& folder : {machine->locations.logsDirectory, machine->locations.dataDirectory}) {
            fs::create_directories(folder);
            own(folder, user, userGroup);
            fs::permissions(folder, fs::perms(0777));
        }
    }

    ASSERT_TRUE(installBothWays(bundle.string()).succeeded);

    for (const auto& folder :
         {helperMachine.locations.logsDirectory, helperMachine.locations.dataDirectory}) {
        // This uses stat rather than lstat, so the check applies to the folder the path leads to.
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
        EXPECT_EQ(info.st_uid, 0u) << folder;
        EXPECT_EQ(info.st_gid, 0u) << folder;
    }
}

// Links that lead to something inside the bundle are kept as links, at the top of
// ServerBinaries too, and never have what they name changed.
TEST_F(HostileBundleTest, LinksLeadingInsideTheBundleAreInstalledAsLinks) {
    // A private 0700 target shows that installing a link leaves the mode of what it names alone.
    writeFile(serverBinaries / "lib/helper.real", "#!/bin/sh\n");
    fs::permissions(serverBinaries / "lib/helper.real", fs::perms(0700));
    fs::remove(serverBinaries / "lvs-helper");
    // The top-level lvs-helper becomes a relative link into lib.
    fs::create_symlink("lib/helper.real", serverBinaries / "lvs-helper");
    fs::create_directories(serverBinaries / "lib/sub");
    // The last four links stay inside the bundle only once their ".." steps are resolved. Of
    // these, the test checks lib/sub/deeper and lib/daemon directly; lib/roundabout and
    // lib/through-nothing only have to be accepted.
    fs::create_symlink("../current", serverBinaries / "lib/sub/deeper");
    fs::create_symlink("../lvs-daemon", serverBinaries / "lib/daemon");
    fs::create_symlink("sub/../library.1", serverBinaries / "lib/roundabout");
    fs::create_symlink("missing/../library.1", serverBinaries / "lib/through-nothing");
    giveBundleToItsUser();

    ASSERT_TRUE(installBothWays(bundle.string()).succeeded);

    const fs::path installed = helperMachine.locations.installDirectory;
    EXPECT_EQ(fs::read_symlink(installed / "lvs-helper"), "lib/helper.real");
    EXPECT_EQ(modeOf(installed / "lib/helper.real"), 0700u) << "what the link names keeps its own mode";
    EXPECT_EQ(fs::read_symlink(installed / "lib/sub/deeper"), "../current");
    // readFile follows the link, so the installed lib/daemon must lead to the installed daemon's
    // content.
    EXPECT_EQ(readFile(installed / "lib/daemon"), readFile(serverBinaries / "lvs-daemon"));
}

// An entry in the refusal table. It holds a name for the trace, a change to the binaries folder
// that may point into the user's folder, and the exact message expected from both ways.
struct RefusedBundle {
    std::string name;
    std::function<void(const fs::path& serverBinaries, const fs::path& userFolder)> make;
    std::string message;
};

// Each refused before anything changes, with the item named.
TEST_F(HostileBundleTest, LinksLeadingOutOfTheBundleAndThingsThatAreNoFilesAreRefusedBeforeAnythingChanges) {
    const std::string leadsOut = "it is a symbolic link that leads out of the bundle";
    const std::vector<RefusedBundle> bundles{
        {"the shared library folder as a link to a user's folder",
         [](const fs::path& binaries, const fs::path& userFolder) {
             fs::remove_all(binaries / "lib");
             fs::create_symlink(userFolder, binaries / "lib");
         },
         "Refusing to install \"lib\": " + leadsOut},
        {"the daemon as a relative link out of the bundle",
         [](const fs::path& binaries, const fs::path&) {
             fs::remove(binaries / "lvs-daemon");
             // Seen from ServerBinaries, five steps up go through Resources, Contents, the .app
             // folder and hostile-N, and end at the scratch folder. The link therefore names
             // outside/evil.
             fs::create_symlink("../../../../../outside/evil", binaries / "lvs-daemon");
         },
         "Refusing to install \"lvs-daemon\": " + leadsOut},
        {"the library's name as an absolute link to a user's file",
         [](const fs::path& binaries, const fs::path& userFolder) {
             fs::create_symlink(userFolder / "evil", binaries / "lib/libLumivaneShared.so.2");
         },
         "Refusing to install \"lib/libLumivaneShared.so.2\": " + leadsOut},
        {"an absolute link that names a file inside the bundle",
         [](const fs::path& binaries, const fs::path&) {
             // The link is absolute, so it is refused even though its target is inside the bundle.
             // An absolute link would stop matching once the bundle is moved.
             fs::create_symlink(binaries / "lib/library.1", binaries / "lib/absolute");
         },
         "Refusing to install \"lib/absolute\": " + leadsOut},
        {"a link into the bundle's other resources",
         [](const fs::path& binaries, const fs::path&) {
             // Two steps up from lib reach Resources, which is outside ServerBinaries, the folder
             // that is installed.
             fs::create_symlink("../../MacOS/lumivane-server", binaries / "lib/application");
         },
         "Refusing to install \"lib/application\": " + leadsOut},
        {"a link that reads as inside but leads out through another link",
         [](const fs::path& binaries, const fs::path&) {
             fs::create_directories(binaries / "lib/sub");
             fs::create_symlink(".", binaries / "lib/sub/here");
             // Read as text, "here/.." cancels out and the path stays inside ServerBinaries. On
             // disk, here is lib/sub itself, so here/.. is lib. The two further steps up reach
             // Resources, and evil lands outside.
             fs::create_symlink("here/../../../evil", binaries / "lib/sub/escape");
         },
         "Refusing to install \"lib/sub/escape\": " + leadsOut},
        {"a link that leads out through an absolute one outside the installed items",
         [](const fs::path& binaries, const fs::path& userFolder) {
             fs::create_symlink(userFolder, binaries / "elsewhere");
             // relayed resolves to ServerBinaries/elsewhere/evil. That is outside/evil by way of
             // the absolute link, so the relayed link is refused.
             fs::create_symlink("../elsewhere/evil", binaries / "lib/relayed");
         },
         "Refusing to install \"lib/relayed\": " + leadsOut},
        {"links in a loop",
         [](const fs::path& binaries, const fs::path&) {
             // A loop never resolves. It is reported with the same message as a link that leads
             // out, naming the first link met.
             fs::create_symlink("loop-b", binaries / "lib/loop-a");
             fs::create_symlink("loop-a", binaries / "lib/loop-b");
         },
         "Refusing to install \"lib/loop-a\": " + leadsOut},
        {"a named pipe",
         [](const fs::path& binaries, const fs::path&) {
             // ASSERT_EQ inside a lambda only returns from the lambda, so a failed mkfifo is
             // recorded and the test goes on.
             ASSERT_EQ(::mkfifo((binaries / "lib/pipe").c_str(), 0644), 0);
         },
         "Refusing to install \"lib/pipe\": it is not a file, a folder or a symbolic link"},
        {"the service definition as a link to a file inside",
         [](const fs::path& binaries, const fs::path&) {
             // Unit files must be regular files, so even a link to a file inside the bundle is
             // refused, with a message of its own.
             fs::rename(binaries / "kestrin.lumivane-server.service", binaries / "unit");
             fs::create_symlink("unit", binaries / "kestrin.lumivane-server.service");
         },
         "Refusing to install \"kestrin.lumivane-server.service\": it is not a regular file"},
        {"a socket unit as a link to a user's file",
         [](const fs::path& binaries, const fs::path& userFolder) {
             fs::remove(binaries / "kestrin.lumivane-server-tls.socket");
             fs::create_symlink(userFolder / "evil", binaries / "kestrin.lumivane-server-tls.socket");
         },
         "Refusing to install \"kestrin.lumivane-server-tls.socket\": it is not a regular file"},
    };
    fs::create_directories(outside);
    writeFile(outside / "evil", "a user's file\n");
    // A private file owned by root, whose content or mode would change if either way wrote through
    // a link.
    fs::permissions(outside / "evil", fs::perms(0600));
    // An earlier version installed and running, so that there is something to damage.
    ASSERT_TRUE(installBothWays(bundle.string()).succeeded);
    // The state after a good install, which every refused attempt must leave exactly as it is.
    const auto before = helperMachine.installed();
    const auto outsideBefore = testing::snapshotTree(outside, testing::TreeDetail::layout);

    for (std::size_t number = 0; number < bundles.size(); ++number) {
        const RefusedBundle& hostile = bundles[number];
        SCOPED_TRACE(hostile.name);
        const fs::path hostileBundle =
            temporary / ("hostile-" + std::to_string(number)) / "Lumivane Server.app";
        // Version "2" differs from what is installed, so any partial install would show in the
        // tree comparison.
        testing::writeServerBundle(hostileBundle, helperMachine.locations, "2");
        hostile.make(HelperLocations::serverBinariesDirectory(hostileBundle), outside);
        for (Machine* machine : {&helperMachine, &scriptMachine}) {
            // Clearing the recorded service changes lets the checks below count only this
            // attempt's requests.
            machine->serviceManager.forgetChanges();
        }

        const Outcome outcome = installBothWays(hostileBundle.string());

        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.message, hostile.message);
        // Only the helper's tree is compared with the snapshot. The script's tree is tied to it by
        // the comparison inside installBothWays.
        EXPECT_EQ(testing::treeDifferences(before, helperMachine.installed()), "") << "nothing changed";
        EXPECT_TRUE(helperMachine.serviceManager.changes().empty());
        EXPECT_TRUE(scriptMachine.serviceManager.changes().empty());
    }
    // Nothing in the user's folder may change, through any of the links tried.
    EXPECT_EQ(
        testing::treeDifferences(outsideBefore, testing::snapshotTree(outside, testing::TreeDetail::layout)),
        "");
}

TEST_F(HostileBundleTest, ARelativeBundlePathIsRefused) {
    // A relative path is refused by both ways with the same message. Nothing is installed on
    // either machine, since the script's tree must match the helper's empty one.
    const Outcome outcome = installBothWays("Bob's apps/Lumivane Server.app");

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.message,
              "The application bundle path must be absolute: Bob's apps/Lumivane Server.app");
    EXPECT_TRUE(helperMachine.installed().empty());
}

} // namespace
} // namespace lumivane
