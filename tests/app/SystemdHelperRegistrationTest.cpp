/*
 * Checks how the systemd helper registration judges and performs registration. Status comes from
 * the answer of `systemctl is-enabled` for the socket unit, from whether the bundle holds every
 * helper item, and from whether an installed helper copy matches the bundle's. Registering hands
 * the administrator runner one shell command line. Each test gets a fresh temporary directory, a
 * fake systemctl whose script body the test swaps, and a runner that only records. writeBundle
 * must run before status checks that expect the items to exist.
 */
#include "SystemdHelperRegistration.h"

#include "EventLoopWaiting.h"
#include "FakeTool.h"
#include "RecordingAdministratorRunner.h"
#include "TemporaryDirectory.h"
#include "lumivane/support/Process.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::awaitTask;
using testing::FakeTool;
using testing::RecordingAdministratorRunner;
using testing::TemporaryDirectory;
using Status = HelperRegistrationStatus;

// Fields are built in declaration order: bundle needs temporary, and registration needs bundle,
// runner and systemctl, so reordering them would hand it unbuilt members.
class SystemdHelperRegistrationTest : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    // The apostrophe, double quotes and spaces in the bundle name make the generated command's
    // shell quoting matter.
    fs::path bundle = temporary / "Bob's \"Lumivane\" Server.app";
    // By default systemctl prints "disabled" and exits 1, so status is notRegistered until a test
    // changes the body.
    FakeTool systemctl{temporary.path(), "systemctl", "echo disabled; exit 1"};
    std::shared_ptr<RecordingAdministratorRunner> runner = std::make_shared<RecordingAdministratorRunner>();
    SystemdHelperRegistration registration{bundle, runner, linuxLayout, systemctl.path(), "/usr/bin/install"};

    void writeBundle() {
        fs::create_directories(bundle / "Contents/Resources/PrivilegedHelper");
        // Writes exactly the items the registration itself lists, each holding "item\n", the
        // content the helper-copy test compares against.
        for (const auto& item : registration.bundleItems()) {
            testing::writeFile(item, "item\n");
        }
    }
};

TEST_F(SystemdHelperRegistrationTest, IsEnabledExactlyWhenSystemdSaysTheSocketUnitIsEnabled) {
    writeBundle();
    EXPECT_EQ(awaitTask(registration.status()), Status::notRegistered);
    systemctl.setBody("echo enabled; exit 0");
    EXPECT_EQ(awaitTask(registration.status()), Status::enabled);
    // Exit 0 alone is not enough: "static" still yields notRegistered, so the printed word
    // decides.
    systemctl.setBody("echo static; exit 0");
    EXPECT_EQ(awaitTask(registration.status()), Status::notRegistered);
    // All three status calls made the same single query on the socket unit.
    for (const auto& arguments : systemctl.invocations()) {
        EXPECT_EQ(arguments, (std::vector<std::string>{"is-enabled",
                                                       "kestrin.lumivane.server.privileged-helper.socket"}));
    }
}

TEST_F(SystemdHelperRegistrationTest, AnEnabledHelperFromAnotherBundleIsRegisteredAgain) {
    writeBundle();
    const fs::path tools = temporary / "helper-tools";
    const std::string toolsDirectory = tools.string();
    PlatformLayout layout = linuxLayout;
    layout.privilegedHelperToolsDirectory = toolsDirectory;
    SystemdHelperRegistration withCopy{bundle, runner, layout, systemctl.path()};
    systemctl.setBody("echo enabled");

    // No copy in the helper folder: a package runs the helper from the bundle itself.
    EXPECT_EQ(awaitTask(withCopy.status()), Status::enabled);
    fs::create_directories(tools);
    testing::writeFile(tools / "lvs-privileged-helper", "older helper\n");
    // A copy whose bytes differ from the bundle's helper counts as notRegistered, so registering
    // runs again; identical bytes at the next check give enabled.
    EXPECT_EQ(awaitTask(withCopy.status()), Status::notRegistered);
    testing::writeFile(tools / "lvs-privileged-helper", "item\n");
    EXPECT_EQ(awaitTask(withCopy.status()), Status::enabled);
}

TEST_F(SystemdHelperRegistrationTest, ABundleWithoutTheHelperMeansNotFound) {
    writeBundle();
    for (const auto& item : registration.bundleItems()) {
        SCOPED_TRACE(item.string());
        // Each item is moved to the same spare path and put back at the end of the loop, so
        // exactly one item is missing per pass.
        fs::rename(item, temporary / "aside");
        EXPECT_EQ(awaitTask(registration.status()), Status::notFound);
        EXPECT_FALSE(awaitTask(registration.registerService()));
        fs::rename(temporary / "aside", item);
    }
    EXPECT_TRUE(runner->commandLines.empty());
    // A helper enabled earlier stays usable even when this bundle lacks it.
    fs::remove_all(bundle);
    systemctl.setBody("echo enabled");
    EXPECT_EQ(awaitTask(registration.status()), Status::enabled);
}

TEST_F(SystemdHelperRegistrationTest, WithoutSystemctlTheHelperIsNotRegistered) {
    writeBundle();
    // A systemctl that cannot be run gives notRegistered, not notFound.
    SystemdHelperRegistration withoutTool{bundle, runner, linuxLayout, temporary / "no-systemctl"};
    EXPECT_EQ(awaitTask(withoutTool.status()), Status::notRegistered);
}

TEST_F(SystemdHelperRegistrationTest, RegistersWithOneAdministratorCommand) {
    writeBundle();
    // Inside single quotes a quote is written as '\'' (close, escaped quote, reopen); double
    // quotes need no escaping there.
    const std::string resources =
        "'" + temporary.path().string() + "/Bob'\\''s \"Lumivane\" Server.app/Contents/Resources/";
    // All steps are joined by &&, so the first failing one stops the rest: directory, helper,
    // socket, service, policy (with -D), then daemon-reload, enable --now and stop.
    EXPECT_EQ(registration.registrationCommandLine(),
              "'/usr/bin/install' -o root -g root -d -m 755 '/usr/local/libexec/lumivane-server-helper' && "
              "'/usr/bin/install' -o root -g root -m 755 " +
                  resources +
                  "PrivilegedHelper/lvs-privileged-helper' "
                  "'/usr/local/libexec/lumivane-server-helper/lvs-privileged-helper' && "
                  "'/usr/bin/install' -o root -g root -m 644 " +
                  resources +
                  "kestrin.lumivane.server.privileged-helper.socket' "
                  "'/etc/systemd/system/kestrin.lumivane.server.privileged-helper.socket' && "
                  "'/usr/bin/install' -o root -g root -m 644 " +
                  resources +
                  "kestrin.lumivane.server.privileged-helper.service' "
                  "'/etc/systemd/system/kestrin.lumivane.server.privileged-helper.service' && "
                  "'/usr/bin/install' -o root -g root -D -m 644 " +
                  resources +
                  "kestrin.lumivane.server.policy' "
                  "'/usr/share/polkit-1/actions/kestrin.lumivane.server.policy' && " +
                  "'" + systemctl.path().string() + "' daemon-reload && '" + systemctl.path().string() +
                  "' enable --now 'kestrin.lumivane.server.privileged-helper.socket' && '" +
                  systemctl.path().string() + "' stop 'kestrin.lumivane.server.privileged-helper.service'");

    EXPECT_TRUE(awaitTask(registration.registerService()));
    runner->answer = [](const std::string&) {
        return std::expected<void, AdministratorFailure>(std::unexpected(AdministratorFailure{"dismissed"}));
    };
    EXPECT_FALSE(awaitTask(registration.registerService()));
    // Both attempts, the accepted and the dismissed, handed over the same single command line.
    EXPECT_EQ(runner->commandLines, (std::vector<std::string>(2, registration.registrationCommandLine())));
}

TEST_F(SystemdHelperRegistrationTest, TheShellHandsEveryPathToTheToolsUnchanged) {
    writeBundle();
    const fs::path tools = temporary / "Bob's tools/with \"spaces\"";
    fs::create_directories(tools);
    const FakeTool install(tools, "install", "exit 0");
    const FakeTool systemctlTool(tools, "systemctl", "exit 0");
    const SystemdHelperRegistration registering{bundle, runner, linuxLayout, systemctlTool.path(),
                                                install.path()};

    const auto run = support::runProcess(
        {.program = "/bin/sh", .arguments = {"-c", registering.registrationCommandLine()}});
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->exitStatus, 0);

    const auto items = registering.bundleItems();
    const auto installs = install.invocations();
    // Five installs: the directory first, so the helper is installs[1] and the policy, items[3],
    // is installs[4].
    ASSERT_EQ(installs.size(), 5U);
    EXPECT_EQ(installs[1],
              (std::vector<std::string>{"-o", "root", "-g", "root", "-m", "755", items[0].string(),
                                        "/usr/local/libexec/lumivane-server-helper/lvs-privileged-helper"}));
    EXPECT_EQ(installs[4],
              (std::vector<std::string>{"-o", "root", "-g", "root", "-D", "-m", "644", items[3].string(),
                                        "/usr/share/polkit-1/actions/kestrin.lumivane.server.policy"}));
    // The shell passed each systemctl argument intact and in order.
    EXPECT_EQ(systemctlTool.invocations(),
              (std::vector<std::vector<std::string>>{
                  {"daemon-reload"},
                  {"enable", "--now", "kestrin.lumivane.server.privileged-helper.socket"},
                  {"stop", "kestrin.lumivane.server.privileged-helper.service"}}));
}

} // namespace
} // namespace lumivane
