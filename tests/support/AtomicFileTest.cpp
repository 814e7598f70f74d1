/*
 * Tests writeFileAtomically and createDirectories. For writeFileAtomically, the tests check that
 * the target is replaced whole with no auxiliary file left, that it gets the requested mode or
 * else the umask's, that only auxiliary files of writers that have exited are removed, and that a
 * missing folder gives an error code without touching anything. For createDirectories, the test
 * checks that it builds nested folders, accepts one that already exists, and fails when a regular
 * file sits in the path.
 */
#include "lumivane/support/AtomicFile.h"

#include "TemporaryDirectory.h"
#include "lumivane/support/Directories.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumivane::support {
namespace {

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoAuxiliaryFileBehind) {
    testing::TemporaryDirectory directory;
    const auto target = directory / "settings.json";
    // The old content is longer than the new, so a write that did not truncate would leave
    // trailing 'o's.
    testing::writeFile(target, std::string(4096, 'o'));

    ASSERT_TRUE(writeFileAtomically(target, "new"));
    EXPECT_EQ(testing::readFile(target), "new");
    // A single entry shows the auxiliary file was renamed over the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

TEST(AtomicFile, AppliesTheRequestedModeOrTheUmask) {
    testing::TemporaryDirectory directory;
    // With umask 022 fixed, a file written without a mode is expected to end up 0644, while the
    // explicit 0600 is kept as given.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(writeFileAtomically(directory / "default", "x"));
    ASSERT_TRUE(writeFileAtomically(directory / "private", "x", 0600));
    ::umask(previous);

    struct stat info {};
    ASSERT_EQ(::stat((directory / "default").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);
    ASSERT_EQ(::stat((directory / "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// A process id that no process has: a child that has already been reaped.
pid_t goneProcess() {
    // The child exits at once and is reaped, so its pid belongs to no running process, barring
    // reuse.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(AtomicFile, RemovesOnlyTheAuxiliaryFilesOfWritersThatAreGone) {
    testing::TemporaryDirectory directory;
    const auto auxiliaryOf = [&](const std::string& target, pid_t writer) {
        // This builds the auxiliary name pattern ".<target>.<pid>.<16 hex digits>".
        return "." + target + "." + std::to_string(writer) + ".0123456789abcdef";
    };
    const std::string abandoned = auxiliaryOf("settings.json", goneProcess());
    // Each name is a case the cleanup must leave alone: a live parent, this process, another
    // target, and a suffix that does not fit the pattern.
    const std::vector<std::string> kept{
        auxiliaryOf("settings.json", ::getppid()), // a writer still running
        auxiliaryOf("settings.json", ::getpid()),  // this process: another thread may be writing
        auxiliaryOf("other.json", goneProcess()),  // another target's
        ".settings.json.backup",                   // not an auxiliary file's name
    };
    testing::writeFile(directory / abandoned, "half");
    for (const auto& name : kept) {
        testing::writeFile(directory / name, "kept");
    }

    // Cleanup of abandoned files happens during a successful write to the same target.
    ASSERT_TRUE(writeFileAtomically(directory / "settings.json", "new"));
    EXPECT_FALSE(std::filesystem::exists(directory / abandoned));
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(directory / name)) << name;
    }
}

TEST(AtomicFile, FailsWithoutTouchingTheTargetWhenTheFolderIsMissing) {
    testing::TemporaryDirectory directory;
    const auto result = writeFileAtomically(directory / "missing" / "file", "x");
    ASSERT_FALSE(result);
    // The error compares equal to std::errc, so a missing folder surfaces as ENOENT.
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(Directories, CreatesTheChainAndAcceptsAnExistingFolder) {
    testing::TemporaryDirectory directory;
    const auto deep = directory / "a" / "b c" / "d";
    EXPECT_TRUE(createDirectories(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // A second call on a folder that already exists must still succeed.
    EXPECT_TRUE(createDirectories(deep));

    testing::writeFile(directory / "file", "x");
    // "file" is a regular file, so creating below it fails with ENOTDIR.
    const auto blocked = createDirectories(directory / "file" / "sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}

} // namespace
} // namespace lumivane::support
