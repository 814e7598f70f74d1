/*
 * Checks snapshotTree and treeDifferences against a small install tree in a temporary directory: a
 * real library file and a two-step chain of relative links to it. Each test gets a fresh fixture
 * and takes layout snapshots, then either inspects single descriptions or alters the tree and
 * compares snapshots from before and after.
 */
#include "TreeSnapshot.h"

#include "TemporaryDirectory.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace lumivane::testing {
namespace {

namespace fs = std::filesystem;

// A shared library's links and the file they lead to, as an install leaves them.
class TreeSnapshotTest : public ::testing::Test {
protected:
    TreeSnapshotTest() {
        fs::create_directories(root / "lib");
        writeFile(root / "lib/libShared.so.2.0.0", "code");
        fs::create_symlink("libShared.so.2.0.0", root / "lib/libShared.so.2");
        fs::create_symlink("libShared.so.2", root / "lib/libShared.so");
    }

    // Declared before root, so it is already constructed when root's initializer appends to it.
    TemporaryDirectory temporary;
    fs::path root = temporary / "usr";
};

TEST_F(TreeSnapshotTest, NamesEveryLinkApartFromWhatItLeadsTo) {
    const TreeSnapshot tree = snapshotTree(root, TreeDetail::layout);
    // Five entries: ".", "lib", the file and its two links.
    ASSERT_EQ(tree.size(), 5U);
    EXPECT_NE(tree.at("lib/libShared.so").find(" -> libShared.so.2"), std::string::npos);
    EXPECT_NE(tree.at("lib/libShared.so.2").find(" -> libShared.so.2.0.0"), std::string::npos);
    // The "code" written by the fixture is four bytes.
    EXPECT_NE(tree.at("lib/libShared.so.2.0.0").find(" size 4 "), std::string::npos);
    EXPECT_TRUE(tree.contains("."));
    EXPECT_TRUE(tree.contains("lib"));
}

TEST_F(TreeSnapshotTest, DifferencesNameTheMissingTheExtraAndTheChanged) {
    const TreeSnapshot before = snapshotTree(root, TreeDetail::layout);
    EXPECT_EQ(treeDifferences(before, snapshotTree(root, TreeDetail::layout)), "");

    fs::remove(root / "lib/libShared.so");
    // Now five bytes instead of four, so both its size and its hash differ.
    writeFile(root / "lib/libShared.so.2.0.0", "other");
    writeFile(root / "lib/extra", "");
    const TreeSnapshot after = snapshotTree(root, TreeDetail::layout);
    const std::string differences = treeDifferences(before, after);
    EXPECT_NE(differences.find("extra lib/extra ("), std::string::npos) << differences;
    EXPECT_NE(differences.find("missing lib/libShared.so ("), std::string::npos) << differences;
    EXPECT_NE(differences.find("changed lib/libShared.so.2.0.0 ("), std::string::npos) << differences;
    // Three differences, one line each.
    EXPECT_EQ(std::count(differences.begin(), differences.end(), '\n'), 3) << differences;

    const std::string shortened = treeDifferences(before, after, 1);
    // With maxLines 1, there is one entry line plus a summary line for the other two.
    EXPECT_EQ(std::count(shortened.begin(), shortened.end(), '\n'), 2) << shortened;
    EXPECT_TRUE(shortened.ends_with("and 2 more\n")) << shortened;
}

} // namespace
} // namespace lumivane::testing
