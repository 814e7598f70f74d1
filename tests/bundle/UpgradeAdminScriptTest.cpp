// The package's upgrade runs the administrator script with --keep-choice: the new files go in,
// and the daemon's job ends as the administrator left it, enabled or not, running or not, and a
// masked one untouched.

#include "FakeTool.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"
#include "lumivane/privileged/HelperLocations.h"
#include "lumivane/support/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using privileged::HelperLocations;

// A systemctl that keeps whether the unit is enabled and whether it runs in two files beside it;
// what it is told of the socket units shows only in its calls.
constexpr const char* fakeSystemctl = R"sh(dir="$(dirname "$0")"
enabled="$(cat "$dir/enabled")"; active="$(cat "$dir/active")"
case "$1" in
is-enabled) echo "$enabled"; [ "$enabled" = enabled ] ;;
is-active) echo "$active"; [ "$active" = active ] ;;
show) eval "last=\${$#}"
      case "$last" in
      # Known while its file, or the package's, is there (the scratch root lies beside the tools).
      *.socket) { [ -e "$dir/../root/etc/systemd/system/$last" ] || [ -e "$dir/../root/lib/systemd/system/$last" ]; } &&
                echo LoadState=loaded || echo LoadState=not-found ;;
      *) if [ "$active" = active ]; then printf 'LoadState=loaded\nActiveState=active\nSubState=running\n';
         else printf 'LoadState=loaded\nActiveState=inactive\nSubState=dead\n'; fi ;;
      esac ;;
daemon-reload) ;;
enable) echo enabled > "$dir/enabled"; [ "$2" = --now ] && echo active > "$dir/active"; true ;;
disable) echo disabled > "$dir/enabled"; [ "$2" = --now ] && echo inactive > "$dir/active"; true ;;
start) echo active > "$dir/active" ;;
stop) echo inactive > "$dir/active" ;;
*) exit 1 ;;
esac
)sh";

// Creates the folder and returns it, so it can feed a member initializer: the tools folder must
// exist before the FakeTool member is built.
fs::path madeFolder(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

// The two words the fake systemctl prints for is-enabled and is-active, kept one per file, such as
// "enabled"/"active" or "masked"/"inactive".
struct Choice {
    std::string enabled;
    std::string active;
};

// The members depend on one another in declaration order: root lies in the temporary folder, the
// locations lie under root, and the fake tool lives in "tools" beside "root". Its socket check
// looks at "$dir/../root/...", so it sees the unit files the script writes. The bundle is built
// from those locations with "2".
class UpgradeAdminScriptTest : public ::testing::Test {
protected:
    // The script is run for real against a scratch root, but it installs as root, so without root
    // the tests are skipped rather than failed.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the script installs for root; needs root";
        }
        // The script writes into this folder, and the socket check of the fake systemctl reads
        // from it.
        fs::create_directories(locations.serviceDefinitionsDirectory);
    }

    // Each value is written with a trailing newline, which choice() strips again. This must happen
    // before install(), because the script learns the current choice only by asking the fake.
    void setChoice(const Choice& choice) const {
        testing::writeFile(temporary / "tools/enabled", choice.enabled + "\n");
        testing::writeFile(temporary / "tools/active", choice.active + "\n");
    }
    // Only the first line counts. The fake rewrites these files with echo, so after an install
    // they still hold one line each.
    Choice choice() const {
        auto read = [](const fs::path& file) {
            auto text = testing::readFile(file);
            return text.substr(0, text.find('\n'));
        };
        return {read(temporary / "tools/enabled"), read(temporary / "tools/active")};
    }

    // Runs the script as postinst does on an upgrade; its exit status and standard error.
    std::pair<int, std::string> install(const std::vector<std::string>& options) const {
        // The script path comes first, then the options, then the bundle path last.
        std::vector<std::string> arguments{std::string(LVS_BUNDLE_SCRIPTS_DIR) + "/install-daemon-admin.sh"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(bundle.string());
        // The environment is fixed and small: LVS_INSTALL_ROOT keeps every write under the scratch
        // root, and LVS_SYSTEMCTL routes every job change to the fake.
        const auto run = support::runProcess(
            {.program = "/bin/bash",
             .arguments = arguments,
             .standardInput = support::StreamMode::discard,
             .standardOutput = support::StreamMode::discard,
             .standardError = support::StreamMode::pipe,
             .environment =
                 std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                          "LVS_INSTALL_ROOT=" + root.string(), "LVS_PLATFORM=Linux",
                                          "LVS_SYSTEMCTL=" + systemctl.path().string()},
             .timeout = std::chrono::seconds(60)});
        // Failing to run bash at all throws. A nonzero exit of the script is returned instead, so
        // a test can print its standard error.
        if (!run) {
            throw std::system_error(run.error(), "install-daemon-admin.sh");
        }
        return {run->exitStatus, run->standardError};
    }

    // The systemctl verbs that change the job, in order.
    std::vector<std::string> changes() const {
        // Before the first call to the fake there is no calls file, and that reads as no changes.
        std::vector<std::string> verbs;
        if (!fs::exists(temporary / "tools/systemctl.calls")) {
            return verbs;
        }
        // The daemon's own unit name is removed from each call, so "enable --now <daemon unit>"
        // reads as "enable --now", and only socket names stay after the verb.
        for (const auto& invocation : systemctl.invocations()) {
            std::string line;
            for (const auto& argument : invocation) {
                if (argument != locations.daemonServiceDefinitionName) {
                    line += (line.empty() ? "" : " ") + argument;
                }
            }
            // Queries and reloads (is-enabled, is-active, show, daemon-reload) change nothing and
            // are left out.
            if (line.starts_with("enable") || line.starts_with("disable") || line.starts_with("start") ||
                line.starts_with("stop")) {
                verbs.push_back(line);
            }
        }
        return verbs;
    }

    testing::TemporaryDirectory temporary;
    fs::path root = temporary / "root";
    HelperLocations locations = HelperLocations::forLayout(linuxLayout).underRoot(root);
    testing::FakeTool systemctl{madeFolder(temporary / "tools"), "systemctl", fakeSystemctl};
    fs::path bundle = testing::writeServerBundle(temporary / "Lumivane Server.app", locations, "2");
};

// From a version without socket units: the sockets follow the job's choice (a listening socket
// would start a daemon the administrator stopped), and start before it.
TEST_F(UpgradeAdminScriptTest, TheJobEndsEnabledAndRunningOnlyAsFarAsItWasBefore) {
    struct Case {
        Choice before;
        std::vector<std::string> changes;
    };
    // The leading space lets the string be appended straight to a verb, as in "enable" + sockets.
    const std::string sockets = " kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket "
                                "kestrin.lumivane-server-actions.socket";
    // Every case first stops and disables the daemon, then restores the earlier choice with the
    // sockets ahead of the daemon. Enabled and running gives "enable --now" for both; enabled and
    // stopped enables the sockets without starting anything; disabled and running only starts
    // them; disabled and stopped adds nothing more.
    const std::vector<Case> cases{
        {{"enabled", "active"}, {"disable --now", "enable --now" + sockets, "enable --now"}},
        {{"enabled", "inactive"}, {"disable --now", "enable" + sockets}},
        {{"disabled", "active"}, {"disable --now", "start" + sockets, "start"}},
        {{"disabled", "inactive"}, {"disable --now"}},
    };
    // The fixture is shared by all four cases, so each one rebuilds the old state itself: an old
    // service file, no socket files, and the choice.
    for (const auto& [before, expectedChanges] : cases) {
        SCOPED_TRACE(before.enabled + " " + before.active);
        testing::writeFile(locations.installedServiceDefinition(), "[Service]\nExecStart=/old\n");
        // With the socket files gone, the fake reports those units as not-found, as on a version
        // that never had them.
        for (const auto& name : locations.daemonSocketDefinitionNames) {
            fs::remove(locations.serviceDefinitionsDirectory / name);
        }
        setChoice(before);
        // Calls accumulate over the cases, so only those after this count belong to this install.
        // For the second case that skips the first case's three.
        const auto changesBefore = static_cast<std::ptrdiff_t>(changes().size());

        const auto [status, standardError] = install({"--keep-choice"});

        EXPECT_EQ(status, 0) << standardError;
        const auto after = choice();
        EXPECT_EQ(after.enabled, before.enabled);
        EXPECT_EQ(after.active, before.active);
        const auto allChanges = changes();
        EXPECT_EQ(std::vector<std::string>(allChanges.begin() + changesBefore, allChanges.end()),
                  expectedChanges);
        EXPECT_TRUE(fs::exists(locations.installDirectory / "lvs-daemon")) << "the new files are in place";
    }
}

// An upgrade to a package that ships the daemon's units moves the daemon off the copy an
// earlier version's install left, keeping what the administrator chose.
TEST_F(UpgradeAdminScriptTest, WithThePackagesUnitsTheCopyGoesAndTheChoiceStays) {
    // A packaged copy of every definition makes the script see units shipped by the package, and
    // the fake's socket check also looks in this folder.
    fs::create_directories(locations.packagedServiceDefinitionsDirectory);
    for (const auto& definition : locations.installedServiceDefinitions()) {
        testing::writeFile(locations.packagedServiceDefinitionsDirectory / definition.filename(),
                           "packaged\n");
    }
    const std::string sockets = " kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket "
                                "kestrin.lumivane-server-actions.socket";
    // This time the old copy includes the sockets, so the first disable names them as well.
    for (const auto& [before, expectedChanges] : std::vector<std::pair<Choice, std::vector<std::string>>>{
             {{"enabled", "active"}, {"disable --now" + sockets, "enable --now" + sockets, "enable --now"}},
             {{"disabled", "inactive"}, {"disable --now" + sockets}},
         }) {
        SCOPED_TRACE(before.enabled + " " + before.active);
        // The previous case's install removed the copies, so each case writes them, and the copied
        // daemon, again.
        for (const auto& definition : locations.installedServiceDefinitions()) {
            testing::writeFile(definition, "[Service]\nExecStart=/usr/local/old\n");
        }
        fs::create_directories(locations.installDirectory);
        testing::writeFile(locations.installDirectory / "lvs-daemon", "the copied daemon");
        setChoice(before);
        const auto changesBefore = static_cast<std::ptrdiff_t>(changes().size());

        const auto [status, standardError] = install({"--keep-choice"});

        EXPECT_EQ(status, 0) << standardError;
        EXPECT_EQ(choice().enabled, before.enabled);
        EXPECT_EQ(choice().active, before.active);
        const auto allChanges = changes();
        EXPECT_EQ(std::vector<std::string>(allChanges.begin() + changesBefore, allChanges.end()),
                  expectedChanges);
        // The whole install directory goes, not just the daemon inside it.
        EXPECT_FALSE(fs::exists(locations.installDirectory)) << "the copy is gone";
        for (const auto& definition : locations.installedServiceDefinitions()) {
            EXPECT_FALSE(fs::exists(definition)) << definition;
            // The packaged units must be left as they were, with only the copies removed.
            EXPECT_EQ(
                testing::readFile(locations.packagedServiceDefinitionsDirectory / definition.filename()),
                "packaged\n");
        }
    }
}

TEST_F(UpgradeAdminScriptTest, AMaskedJobIsLeftExactlyAsItWas) {
    fs::create_directories(locations.installDirectory);
    testing::writeFile(locations.installDirectory / "lvs-daemon", "the old daemon");
    // A unit file linked to /dev/null is how systemd masks a unit, and the fake answers "masked"
    // for is-enabled.
    fs::create_symlink("/dev/null", locations.installedServiceDefinition());
    setChoice({"masked", "inactive"});
    // The layout snapshot of the whole root lets the test prove that nothing under it was added,
    // removed or relinked.
    const auto before = testing::snapshotTree(root, testing::TreeDetail::layout);

    const auto [status, standardError] = install({"--keep-choice"});

    EXPECT_EQ(status, 0) << standardError;
    // An empty difference text means the two snapshots match.
    EXPECT_EQ(testing::treeDifferences(before, testing::snapshotTree(root, testing::TreeDetail::layout)), "");
    EXPECT_EQ(testing::readFile(locations.installDirectory / "lvs-daemon"), "the old daemon");
    // Not even a stop or disable may be issued for a masked job.
    EXPECT_TRUE(changes().empty());
}

// The sockets are placed with the service and listen before it starts; a reinstall stops them
// with it.
TEST_F(UpgradeAdminScriptTest, AnInstallFromTheApplicationEnablesAndStartsWhateverTheJobWas) {
    // Without --keep-choice the script always ends with the job enabled and running, whatever it
    // was; starting from disabled and stopped shows this.
    setChoice({"disabled", "inactive"});
    const std::string sockets = " kestrin.lumivane-server.socket kestrin.lumivane-server-tls.socket "
                                "kestrin.lumivane-server-actions.socket";

    // Run twice: the first install finds no socket units, so only the daemon is disabled; the
    // second finds the sockets the first placed and stops them too.
    for (const auto& expectedChanges : {
             std::vector<std::string>{"disable --now", "enable --now" + sockets, "enable --now"},
             std::vector<std::string>{"disable --now" + sockets, "enable --now" + sockets, "enable --now"},
         }) {
        const auto changesBefore = static_cast<std::ptrdiff_t>(changes().size());

        const auto [status, standardError] = install({});

        EXPECT_EQ(status, 0) << standardError;
        EXPECT_EQ(choice().enabled, "enabled");
        EXPECT_EQ(choice().active, "active");
        const auto allChanges = changes();
        EXPECT_EQ(std::vector<std::string>(allChanges.begin() + changesBefore, allChanges.end()),
                  expectedChanges);
        for (const auto& definition : locations.installedServiceDefinitions()) {
            // Each installed definition holds the text written into the bundle that was built with
            // "2".
            EXPECT_EQ(testing::readFile(definition), "definition 2\n") << definition;
        }
    }
}

} // namespace
} // namespace lumivane
