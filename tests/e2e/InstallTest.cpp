// `cmake --install` of this build, as the README says, below a scratch root (DESTDIR): the
// bundle with every item, binaries that find their libraries without the build tree, the
// launcher and the desktop entries, the autostart entry where the desktop reads it.

#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"
#include "lumivane/support/Process.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

support::ProcessResult run(const fs::path& program, const std::vector<std::string>& arguments,
                           std::vector<std::string> environment = {}) {
    // Only what a user's session has: no library path into the build.
    environment.push_back("PATH=/usr/bin:/bin");
    auto result = support::runProcess({.program = program,
                                       .arguments = arguments,
                                       .standardInput = support::StreamMode::discard,
                                       .standardOutput = support::StreamMode::pipe,
                                       .standardError = support::StreamMode::pipe,
                                       .environment = std::move(environment),
                                       .timeout = std::chrono::seconds(120)});
    if (!result) {
        throw std::system_error(result.error(), program.string());
    }
    return *result;
}

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<TemporaryDirectory>();
        const auto installed = run(LVS_CMAKE_COMMAND, {"--install", LVS_BUILD_DIR, "--prefix", "/usr/local"},
                                   {"DESTDIR=" + root->path().string()});
        ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
    }
    static void TearDownTestSuite() { root.reset(); }

    static inline std::unique_ptr<TemporaryDirectory> root;
    fs::path prefix = root->path() / "usr/local";
    fs::path bundle = prefix / LVS_BUNDLE_INSTALL_DIR;
};

TEST_F(InstallTest, TheBundleCarriesEveryItem) {
    const fs::path resources = bundle / "Contents/Resources";
    const fs::path serverBinaries = resources / "ServerBinaries";
    for (const fs::path& item : {
             resources / "install-daemon-admin.sh",
             resources / "uninstall-daemon-admin.sh",
             resources / "PrivilegedHelper/lvs-privileged-helper",
             serverBinaries / "lvs-daemon",
             serverBinaries / "lvs-helper",
         }) {
        EXPECT_TRUE(support::isExecutableFile(item)) << item;
    }
    for (const fs::path& item : {
             resources / "daemon-admin-layout.sh",
             resources / std::string(linuxLayout.helperSocketUnitName),
             resources / std::string(linuxLayout.helperServiceUnitName),
             resources / fs::path(linuxLayout.helperPolicyFile).filename(),
             resources / "icons/lvs.tray.icon.svg",
             serverBinaries / std::string(linuxLayout.daemonServiceDefinitionName),
             serverBinaries / "lib/libLumivaneShared.so.2",
         }) {
        EXPECT_TRUE(fs::is_regular_file(item)) << item;
    }
}

TEST_F(InstallTest, TheInstalledDaemonFindsTheSharedLibraryBesideIt) {
    // A bad option ends the daemon with its usage, which it can only print once its
    // libraries are loaded; a missing library would be the loader's 127.
    const auto daemon = run(bundle / "Contents/Resources/ServerBinaries/lvs-daemon", {"--no-such-option"});
    EXPECT_EQ(daemon.exitStatus, 2) << daemon.standardError;
    EXPECT_NE(daemon.standardError.find("usage: lvs-daemon"), std::string::npos) << daemon.standardError;
}

TEST_F(InstallTest, TheLauncherStartsTheBundledApplicationWithItsArguments) {
    const fs::path launcher = prefix / "bin/lumivane-server";
    ASSERT_TRUE(support::isExecutableFile(launcher));
    // In place of the application, a program that says how it was started.
    const fs::path application = bundle / "Contents/MacOS/lumivane-server";
    ASSERT_TRUE(support::isExecutableFile(application));
    fs::remove(application);
    testing::writeFile(application, "#!/bin/sh\necho \"started: $*\"\n");
    fs::permissions(application, fs::perms::owner_all);
    // Also when started through a link elsewhere, as a menu or a user's bin folder may do.
    const fs::path link = prefix / "elsewhere/lumivane-server";
    fs::create_directories(link.parent_path());
    fs::create_symlink(launcher, link);

    for (const fs::path& start : {launcher, link}) {
        const auto started = run(start, {"--one", "two words"});
        EXPECT_EQ(started.exitStatus, 0) << started.standardError;
        EXPECT_EQ(started.standardOutput, "started: --one two words\n");
    }
}

TEST_F(InstallTest, TheDesktopEntriesStartTheLauncher) {
    for (const fs::path& entry : {
             prefix / "share/applications/kestrin.lumivane-server.desktop",
             // Where the desktop's autostart reads it, whatever the prefix.
             root->path() / "etc/xdg/autostart/kestrin.lumivane-server.desktop",
         }) {
        EXPECT_NE(testing::readFile(entry).find("\nExec=lumivane-server\n"), std::string::npos) << entry;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/lumivane-server.svg"));
}

TEST_F(InstallTest, TheRemoteClientRunsFromBinWithItsBashCompletion) {
    const auto remote = run(prefix / "bin/lvs-remote", {"--version"});
    EXPECT_EQ(remote.exitStatus, 0) << remote.standardError;
    EXPECT_EQ(remote.standardOutput, "lvs-remote 2.0.0\n");

    // What bash offers after each command line, with bash-completion's own functions loaded.
    const fs::path completion = prefix / "share/bash-completion/completions/lvs-remote";
    ASSERT_TRUE(fs::is_regular_file(completion));
    const std::pair<std::string, std::string> cases[] = {
        {"lvs-remote ", "list status lock keep-awake media power"},
        {"lvs-remote --json po", "power"},
        {"lvs-remote power ", "shutdown reboot sleep hibernate lock cancel pending"},
        {"lvs-remote --host box media volume-", "volume-up volume-down"},
        {"lvs-remote keep-awake ", "off"},
        {"lvs-remote power reboot --", "--host --plain-http --password-file --accept-fingerprint --trust-new "
                                       "--timeout --deadline --browse-timeout --json --help --version --in"},
    };
    for (const auto& [line, offered] : cases) {
        const std::string script = "source /usr/share/bash-completion/bash_completion; source '" +
                                   completion.string() + "'; COMP_LINE='" + line +
                                   "'; COMP_POINT=${#COMP_LINE}; " +
                                   "read -ra COMP_WORDS <<< \"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && " +
                                   "COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _lvs_remote; " +
                                   "echo \"${COMPREPLY[*]}\"";
        const auto offeredNow = run("/bin/bash", {"-c", script});
        EXPECT_EQ(offeredNow.standardOutput, offered + "\n") << line << offeredNow.standardError;
    }
}

} // namespace
} // namespace lumivane
