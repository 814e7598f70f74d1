/*
 * Checks BundleOwner::of both for whether only root can change a path and for how it names the
 * owner. The first test rebuilds a small all-root 0755 tree for each case and spoils one thing in
 * it. It then judges the fixed bundle path in a forked child chrooted to that tree, so the
 * judgment sees only folders the test made. The second test runs unprivileged on the real
 * filesystem.
 */
#include "lumivane/privileged/BundleOwner.h"

#include "TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;

// A uid other than root: the owner that the spoiling cases give a folder, and a wrong value passed
// as root's uid.
constexpr uid_t nobody = 65534;

// BundleOwner::of(`bundle`) judged in a forked copy of this process whose / is `root`, so
// that every folder up to / is one the test made: 1 when only root can change the bundle, 0
// when not, anything else when the copy could not judge.
int judgedBelow(const fs::path& root, const fs::path& bundle, uid_t rootUid = 0) {
    // Forking keeps the chroot out of the test process; exit code 3 tells a failed chroot apart
    // from the 0 or 1 verdicts.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) {
            ::_exit(3);
        }
        ::_exit(BundleOwner::of(bundle, rootUid).onlyRootCanChange ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal maps to 128 + signal, so a crash can never read as a verdict of 0
    // or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(BundleOwner, OnlyABundleWhoseEveryFolderUpToTheTopIsRootsAloneIsRootsAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give folders to root and to change its root folder";
    }
    const testing::TemporaryDirectory temporary;
    const fs::path top = temporary / "top";
    const fs::path bundle = "/opt/apps/Lumivane Server.app";
    struct Case {
        std::string name;
        std::function<void()> spoil;
        int expected;
    };
    const std::vector<Case> cases{
        {"every folder root's, mode 0755", [] {}, 1},
        {"the bundle a user's",
         [&] { ASSERT_EQ(::chown((top / "opt/apps/Lumivane Server.app").c_str(), nobody, 0), 0); }, 0},
        {"a folder above it a user's", [&] { ASSERT_EQ(::chown((top / "opt").c_str(), nobody, 0), 0); }, 0},
        {"a folder above it writable by its group",
         [&] { fs::permissions(top / "opt/apps", fs::perms(0775)); }, 0},
        {"the top writable by all, sticky as /tmp", [&] { fs::permissions(top, fs::perms(01777)); }, 0},
        {"a link on the way, though to a folder of root's",
         [&] {
             // The link leads to a root-owned 0755 folder, so only the link itself can make the
             // verdict 0.
             fs::rename(top / "opt", top / "real-opt");
             fs::create_symlink("real-opt", top / "opt");
         },
         0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The tree is rebuilt for each case because earlier spoils (chown, mode, symlink) persist
        // on disk.
        fs::remove_all(top);
        fs::create_directories(top / "opt/apps/Lumivane Server.app");
        for (const fs::path& folder :
             {top, top / "opt", top / "opt/apps", top / "opt/apps/Lumivane Server.app"}) {
            // Modes are set explicitly because create_directories is subject to the umask. Running
            // as root makes root the owner of each folder.
            fs::permissions(folder, fs::perms(0755));
        }
        testCase.spoil();

        EXPECT_EQ(judgedBelow(top, bundle), testCase.expected);
    }
    fs::remove_all(top);
    fs::create_directories(top / "opt");
    fs::permissions(top, fs::perms(0755));
    fs::permissions(top / "opt", fs::perms(0755));
    // A two-level tree exercises the rootUid parameter and the path forms that are refused.
    EXPECT_EQ(judgedBelow(top, "/opt"), 1);
    EXPECT_EQ(judgedBelow(top, "/opt", nobody), 0) << "judged against the uid given for root";
    EXPECT_EQ(judgedBelow(top, "/opt/../opt"), 0) << "only plain paths";
    EXPECT_EQ(judgedBelow(top, "opt"), 0) << "only absolute paths";
}

TEST(BundleOwner, NamesTheBundlesOwner) {
    const testing::TemporaryDirectory temporary;
    fs::create_directories(temporary / "bundle");

    // The expected name depends on which user runs the test.
    EXPECT_EQ(BundleOwner::of(temporary / "bundle").owner,
              ::geteuid() == 0 ? std::string("root (uid 0)") : "uid " + std::to_string(::geteuid()));
    EXPECT_EQ(BundleOwner::of(temporary / "missing").owner, "an unknown user");
    EXPECT_FALSE(BundleOwner::of(temporary / "bundle").onlyRootCanChange) << "below a folder all may write";
}

} // namespace
} // namespace lumivane::privileged
