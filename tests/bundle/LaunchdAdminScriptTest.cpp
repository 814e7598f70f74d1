// The administrator scripts' launchd steps beside the privileged helper's launchd path: the same
// macOS bundle installed and removed both ways, each below a scratch root of its own with a fake
// launchctl, must leave the same files and ask the service manager for the same changes in the
// same order.

#include "FakeServiceManager.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "TreeSnapshot.h"
#include "lumivane/privileged/PrivilegedHelper.h"
#include "lumivane/support/Process.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using privileged::HelperLocations;
using testing::ServiceManagerKind;

struct Outcome {
    bool succeeded;
    std::string message; // the reply's, or what the script wrote to standard error
    // The defaulted comparison checks both fields, so EXPECT_EQ below fails on any difference in
    // message as well as in success.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to show both outcomes when
// an expectation fails.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.succeeded ? "succeeded" : "failed") << " \"" << outcome.message << "\"";
}

// A Mac below a scratch root: its LaunchDaemons folder and a fake launchctl.
struct LaunchdMachine {
    // As with the systemd machine, the initializers depend on declaration order: root, then
    // locations, then serviceManager. Here a macOS layout is used below the scratch root.
    explicit LaunchdMachine(const fs::path& directory)
        : root(directory / "root"), locations(HelperLocations::forLayout(macOSLayout).underRoot(root)),
          serviceManager(directory / "tools", ServiceManagerKind::launchd, locations) {
        fs::create_directories(locations.serviceDefinitionsDirectory);
    }

    fs::path root;
    HelperLocations locations;
    testing::FakeServiceManager serviceManager;
};

class LaunchdAdminScriptTest : public ::testing::Test {
protected:
    // The operation returns no error on success. Success therefore gives an empty message,
    // matching a script that writes nothing to standard error.
    Outcome withHelper(const std::function<std::optional<HelperError>(privileged::PrivilegedHelper&)>& operation) {
        privileged::PrivilegedHelper helper(helped.locations, helped.serviceManager.serviceControl());
        const auto reply = operation(helper);
        return {!reply.has_value(), reply ? reply->message : ""};
    }

    // The script runs under bash with the current umask. Its environment names the platform, the
    // scratch root and the fake launchctl, and passes no other variables.
    Outcome withScript(const std::string& script, const std::vector<std::string>& arguments) {
        std::vector<std::string> all{std::string(LVS_BUNDLE_SCRIPTS_DIR) + "/" + script};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto run = support::runProcess(
            {.program = "/bin/bash",
             .arguments = all,
             .standardInput = support::StreamMode::discard,
             .standardOutput = support::StreamMode::discard,
             .standardError = support::StreamMode::pipe,
             .environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LVS_PLATFORM=macOS",
                                                     "LVS_INSTALL_ROOT=" + scripted.root.string(),
                                                     "LVS_LAUNCHCTL=" +
                                                         scripted.serviceManager.tool().path().string()},
             .timeout = std::chrono::seconds(60)});
        if (!run) {
            throw std::system_error(run.error(), script);
        }
        // Trailing newlines are dropped so the script's output can equal the helper's message.
        std::string message = run->standardError;
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        return {run->exitStatus == 0, message};
    }

    Outcome installBothWays(const fs::path& from) {
        // The helper runs first, then the script. The whole outcome must match, message included;
        // the helper's outcome is returned.
        const Outcome viaHelper = withHelper([&](auto& helper) { return helper.installService(from.string()); });
        EXPECT_EQ(withScript("install-daemon-admin.sh", {from.string()}), viaHelper);
        return viaHelper;
    }

    Outcome uninstallBothWays() {
        const Outcome viaHelper = withHelper([](auto& helper) { return helper.uninstallService(); });
        EXPECT_EQ(withScript("uninstall-daemon-admin.sh", {}), viaHelper);
        return viaHelper;
    }

    void expectAlike() const {
        // Unlike the systemd comparison, this covers the entire scratch roots, so a stray file
        // anywhere shows up.
        EXPECT_EQ(testing::treeDifferences(testing::snapshotTree(helped.root, testing::TreeDetail::layout),
                                           testing::snapshotTree(scripted.root, testing::TreeDetail::layout)),
                  "");
        // Changes are compared as a sequence, so the two ways must ask launchctl for the same
        // steps in the same order, and end with the job in the same state.
        EXPECT_EQ(scripted.serviceManager.changes(), helped.serviceManager.changes());
        EXPECT_EQ(scripted.serviceManager.state(), helped.serviceManager.state());
    }

    testing::TemporaryDirectory temporary;
    LaunchdMachine helped{temporary / "helped"};
    LaunchdMachine scripted{temporary / "scripted"};
    // Both machines share the same macOS layout, so the bundle written from helped's locations
    // serves the script as well.
    fs::path bundle = testing::writeServerBundle(temporary / "Bob's apps" / "Lumivane Server.app",
                                                 helped.locations, "1");
};

TEST_F(LaunchdAdminScriptTest, InstallReinstallAndUninstallTakeTheHelpersSteps) {
    ASSERT_TRUE(installBothWays(bundle).succeeded);
    expectAlike();
    EXPECT_EQ(helped.serviceManager.state(), ServiceJobState::running);
    EXPECT_TRUE(fs::is_directory(helped.locations.installDirectory / "Frameworks/LumivaneShared.framework"));
    EXPECT_TRUE(fs::is_directory(helped.locations.installDirectory / "MediaRemoteAdapter"));

    // Over the running job: bootout before any file goes, bootstrap once all are in place.
    const fs::path newer =
        testing::writeServerBundle(temporary / "newer" / "Lumivane Server.app", helped.locations, "2");
    ASSERT_TRUE(installBothWays(newer).succeeded);
    expectAlike();
    EXPECT_EQ(helped.serviceManager.changes().size(), 3u);

    ASSERT_TRUE(uninstallBothWays().succeeded);
    expectAlike();
    EXPECT_EQ(helped.serviceManager.state(), ServiceJobState::notInstalled);
    EXPECT_FALSE(fs::exists(helped.locations.installedServiceDefinition()));
    // Uninstall removes the job and its definition but keeps the logs folder.
    EXPECT_TRUE(fs::is_directory(helped.locations.logsDirectory));
}

TEST_F(LaunchdAdminScriptTest, AMissingItemIsNamedAlikeAndNothingChanges) {
    // Each server item is removed in turn from an otherwise whole bundle, with one bundle folder
    // per item.
    for (const auto& item : helped.locations.serverItems()) {
        SCOPED_TRACE(item.source.string());
        const fs::path incomplete = testing::writeServerBundle(
            temporary / ("without " + item.source.filename().string()) / "Lumivane Server.app", helped.locations,
            "1");
        // remove_all removes the item whether it is a file or a folder.
        fs::remove_all(HelperLocations::serverBinariesDirectory(incomplete) / item.source);

        // Both ways name only the missing item's file name, not its path inside the bundle.
        EXPECT_EQ(installBothWays(incomplete),
                  (Outcome{false, "Missing bundled resource: " + item.source.filename().string()}));
        expectAlike();
        // No service change may be requested before the missing item is found.
        EXPECT_TRUE(helped.serviceManager.changes().empty());
    }
}

} // namespace
} // namespace lumivane
