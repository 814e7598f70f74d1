/*
 * Tests UserSettingsStore in its own temporary folders. A table of file contents checks that load
 * gives back only a whole record and gives the default record for anything else. Further tests
 * check that save writes compact JSON with sorted keys and creates the missing folders, and that
 * it reports a folder-creation failure or a failed write while leaving the previous file in place.
 * A last test runs saves and loads on several threads, through one store and through a second
 * store on the same file, and checks that no reader sees a partial document.
 */
#include "lumivane/UserSettings.h"

#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"
#include "lumivane/support/Directories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumivane {
namespace {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

struct LoadCase {
    std::string name;
    std::optional<std::string> contents; // no file at all when absent
    UserSettings expected;
};

// Each parameter gets a fresh fixture, so each load case reads from its own empty temporary
// folder.
class UserSettingsLoadTest : public ::testing::TestWithParam<LoadCase> {
protected:
    TemporaryDirectory temporary;
};

TEST_P(UserSettingsLoadTest, ReadsAWholeRecordAndOtherwiseGivesTheDefault) {
    const auto file = temporary / "user-settings.json";
    // The NoFile case writes nothing, so load meets an absent file.
    if (GetParam().contents) {
        writeFile(file, *GetParam().contents);
    }
    EXPECT_EQ(UserSettingsStore(file).load(), GetParam().expected);
}

// The default record is the expected result for every rejected file here, and the later tests
// compare against it too.
constexpr UserSettings defaults = UserSettings::defaultRecord();

// The aggregate order is hideTrayIcon first, then apiPasswordEnabled, so BothMembers' {false,
// true} matches its JSON. Any document missing a member or having a non-boolean member gives the
// defaults. The lambda names each instance after its case, so the names must stay unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Files, UserSettingsLoadTest,
    ::testing::Values(
        LoadCase{"NoFile", std::nullopt, defaults},
        LoadCase{"BothMembers", R"({"apiPasswordEnabled":true,"hideTrayIcon":false})", {false, true}},
        LoadCase{"ExtraMemberIgnored",
                 R"({"hideTrayIcon":true,"theme":"dark","apiPasswordEnabled":true})",
                 {true, true}},
        LoadCase{"OnlyOneMember", R"({"hideTrayIcon":true})", defaults},
        LoadCase{"StringInsteadOfBoolean", R"({"apiPasswordEnabled":true,"hideTrayIcon":"true"})", defaults},
        LoadCase{"NumberInsteadOfBoolean", R"({"apiPasswordEnabled":1,"hideTrayIcon":true})", defaults},
        LoadCase{"NullMember", R"({"apiPasswordEnabled":null,"hideTrayIcon":true})", defaults},
        LoadCase{"NotAnObject", R"([true,true])", defaults},
        LoadCase{"Truncated", R"({"apiPasswordEnabled":true,"hideTr)", defaults},
        LoadCase{"Empty", "", defaults}),
    [](const auto& testCase) { return testCase.param.name; });

// A directory where the file should be makes reading fail, and load still gives the default record
// instead of an error.
TEST(UserSettingsStoreTest, AFolderInPlaceOfTheFileLoadsAsTheDefault) {
    TemporaryDirectory temporary;
    std::filesystem::create_directories(temporary / "user-settings.json");
    EXPECT_EQ(UserSettingsStore(temporary / "user-settings.json").load(), defaults);
}

TEST(UserSettingsStoreTest, SaveCreatesTheFolderChainAndWritesCompactSortedJson) {
    TemporaryDirectory home;
    // The path lies under a fresh home whose folders do not exist yet, so save must create the
    // whole chain.
    const auto file = LayoutPaths(macOSLayout).userSettingsFile(home.path());
    const UserSettingsStore store(file);

    ASSERT_TRUE(store.save({.hideTrayIcon = true, .apiPasswordEnabled = false}).has_value());

    // The keys come out sorted and without spaces, whatever order the fields are set in.
    EXPECT_EQ(readFile(file), R"({"apiPasswordEnabled":false,"hideTrayIcon":true})");
    EXPECT_EQ(store.load(), (UserSettings{true, false}));
    // Only the file itself is left in the folder: the auxiliary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(UserSettingsStoreTest, AFolderThatCannotBeCreatedFailsWithTheFileSystemsError) {
    TemporaryDirectory home;
    // A regular file named Library blocks the chain, so no folder can be made beneath it.
    writeFile(home / "Library", "a file where a folder should be");
    const auto file = home / "Library" / "Application Support" / "user-settings.json";

    const auto saved = UserSettingsStore(file).save({true, true});

    ASSERT_FALSE(saved.has_value());
    // The expected error is taken from the same failing call on the same path, so the test needs
    // no hard-coded errno.
    const auto expectedError = support::createDirectories(file.parent_path()).error();
    EXPECT_EQ(saved.error(), UserSettingsSaveError{expectedError});
    EXPECT_THAT(saved.error().description(), ::testing::HasSubstr(expectedError.message()));
}

TEST(UserSettingsStoreTest, AFailedFinalWriteIsWriteFailedAndLeavesThePreviousFile) {
    TemporaryDirectory temporary;
    // The longest name the file system allows: the auxiliary file beside it needs a longer
    // one and cannot be created, while the file itself can be read.
    const auto file = temporary / std::string(255, 's');
    const std::string previous = R"({"apiPasswordEnabled":true,"hideTrayIcon":true})";
    writeFile(file, previous);
    const UserSettingsStore store(file);

    // The save fails before any rename, because the auxiliary file's name would exceed the limit.
    const auto saved = store.save({false, false});

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), UserSettingsSaveError{UserSettingsStoreError::writeFailed});
    // The old bytes are intact, so the failed save replaced nothing.
    EXPECT_EQ(readFile(file), previous);
    EXPECT_EQ(store.load(), (UserSettings{true, true}));
}

// Two writers each save one value 60 times through `store`. Two readers each load 300 times, one
// through `store` and one through `otherStore`.
TEST(UserSettingsStoreTest, ConcurrentSavesAndLoadsOnlyEverSeeWholeFiles) {
    TemporaryDirectory temporary;
    const auto file = temporary / "settings" / "user-settings.json";
    const UserSettings first{true, false};
    const UserSettings second{false, true};
    const UserSettingsStore store(file);
    ASSERT_TRUE(store.save(first).has_value());
    // A second store on the same file does not share the lock; the atomic replacement alone
    // must keep its readers from seeing a partial file.
    const UserSettingsStore otherStore(file);

    std::vector<std::thread> threads;
    for (const UserSettings& settings : {first, second}) {
        // `settings` is copied, because the braced list it refers to ends with the loop while the
        // threads run on.
        threads.emplace_back([&store, settings] {
            for (int round = 0; round < 60; ++round) {
                EXPECT_TRUE(store.save(settings).has_value());
            }
        });
    }
    for (const UserSettingsStore* reader : {&store, &otherStore}) {
        // `first` and `second` are captured by reference; they outlive the threads, which are
        // joined below.
        threads.emplace_back([reader, &first, &second] {
            for (int round = 0; round < 300; ++round) {
                const UserSettings loaded = reader->load();
                // Any other value means a reader saw a partial or mixed file.
                EXPECT_TRUE(loaded == first || loaded == second)
                    << "hideTrayIcon " << loaded.hideTrayIcon << ", apiPasswordEnabled "
                    << loaded.apiPasswordEnabled;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    // The last writer wins, so the file holds one of the two compact documents.
    const std::string contents = readFile(file);
    EXPECT_TRUE(contents == R"({"apiPasswordEnabled":false,"hideTrayIcon":true})" ||
                contents == R"({"apiPasswordEnabled":true,"hideTrayIcon":false})")
        << contents;
}

} // namespace
} // namespace lumivane
