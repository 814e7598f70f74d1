#include "lumivane/daemon/ApiAuthFileWatcher.h"

#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/support/AtomicFile.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace lumivane::daemon {
namespace {

using testing::TemporaryDirectory;
using testing::waitUntil;

class ApiAuthFileWatcherTest : public ::testing::Test {
protected:
    // The folder does not exist yet: the daemon may start before anyone saved a password.
    std::filesystem::path file() const { return folder / "config" / "api-auth.json"; }

    void write(const std::string& bytes) {
        std::filesystem::create_directories(file().parent_path());
        ASSERT_TRUE(support::writeFileAtomically(file(), bytes));
    }

    // Waits until the watcher has looked a few more times, then gives the number of calls.
    int callsAfterSettling() {
        const int before = looks.load();
        EXPECT_TRUE(waitUntil([&] { return looks.load() >= before + 3; }));
        return calls.load();
    }

    static constexpr std::chrono::milliseconds pollInterval{10};
    TemporaryDirectory folder;
    std::atomic<int> calls{0};
    std::atomic<int> looks{0};
    ApiAuthFileWatcher watcher{[this] {
                                   ++looks;
                                   return file();
                               },
                               [this] { ++calls; }, pollInterval};
};

TEST_F(ApiAuthFileWatcherTest, CallsOnceAtStartAndOnceForEachCreationReplacementAndRemoval) {
    watcher.start();
    EXPECT_EQ(calls.load(), 1); // at start, on the caller's thread
    EXPECT_EQ(callsAfterSettling(), 1);

    write(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})");
    EXPECT_TRUE(waitUntil([&] { return calls.load() == 2; }));
    // The same bytes again, renamed over the old file: a new file all the same.
    write(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})");
    EXPECT_TRUE(waitUntil([&] { return calls.load() == 3; }));
    std::filesystem::remove(file());
    EXPECT_TRUE(waitUntil([&] { return calls.load() == 4; }));
    EXPECT_EQ(callsAfterSettling(), 4);

    watcher.stop();
    const int looksAtStop = looks.load();
    write("{}");
    // Twenty poll periods: a watcher still running would have looked, and called, by then.
    std::this_thread::sleep_for(20 * pollInterval);
    EXPECT_EQ(looks.load(), looksAtStop);
    EXPECT_EQ(calls.load(), 4);
}

TEST_F(ApiAuthFileWatcherTest, IdentityTellsReplacedFilesApart) {
    EXPECT_FALSE(ApiAuthFileWatcher::identityOf(file()).exists);
    write("one");
    const auto first = ApiAuthFileWatcher::identityOf(file());
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(ApiAuthFileWatcher::identityOf(file()), first);
    write("two");
    EXPECT_NE(ApiAuthFileWatcher::identityOf(file()), first);
}

} // namespace
} // namespace lumivane::daemon
