#include "lumivane/privileged/FolderTree.h"

#include "HelperErrorPrinting.h"
#include "TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

// The copy and the checks below one folder's descriptor, on their own: what the install's
// earlier checks keep the copy from ever meeting in a bundle that holds still.
namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

class FolderTreeTest : public ::testing::Test {
protected:
    FolderTree openTree() const { return FolderTree::open(source).value(); }

    TemporaryDirectory temporary;
    fs::path source = temporary / "source";
    fs::path destination = temporary / "destination";

    void SetUp() override {
        fs::create_directories(source);
        fs::create_directories(destination);
        testing::writeFile(temporary / "outside", "a user's own file\n");
    }
};

// A link put where a file was checked to be (by a bundle's owner between the check and the
// copy) is refused by the copy itself, before anything is written.
TEST_F(FolderTreeTest, ACopyOfAFileRefusesALinkInItsPlaceAndWritesNothing) {
    fs::create_symlink(temporary / "outside", source / "unit.service");

    const auto copied =
        openTree().copyFile("unit.service", destination / "unit.service", 0644, Ownership::ofThisProcess());

    EXPECT_EQ(copied, std::unexpected(HelperError::helper(
                          HelperErrorCode::installFailed,
                          "Refusing to install \"unit.service\": it is not a regular file")));
    EXPECT_TRUE(fs::is_empty(destination));
}

// What a staged copy must be before it is put in place: every entry owned by the installing
// user, folders 0755, files no more than 0755, links leading inside.
TEST_F(FolderTreeTest, AnInstalledTreeMustBeOwnedByTheInstallerWithSafeModesAndLinksInside) {
    const Ownership owner = Ownership::ofThisProcess();
    struct Case {
        std::string name;
        std::function<void(const fs::path& item)> spoil;
        std::string refusal; // empty: accepted
    };
    const std::vector<Case> cases{
        {"as the installer makes it", [](const fs::path&) {}, ""},
        {"a file others may write",
         [](const fs::path& item) { fs::permissions(item / "file", fs::perms(0775)); },
         "\"lib/file\": its mode lets others change it or run it as its owner"},
        {"a set-user-ID file", [](const fs::path& item) { fs::permissions(item / "file", fs::perms(04755)); },
         "\"lib/file\": its mode lets others change it or run it as its owner"},
        {"a folder of mode 0775", [](const fs::path& item) { fs::permissions(item, fs::perms(0775)); },
         "\"lib\": its mode lets others change it or run it as its owner"},
        {"a file of another group",
         [owner](const fs::path& item) {
             ASSERT_EQ(::lchown((item / "file").c_str(), owner.uid, owner.gid + 1), 0);
         },
         "\"lib/file\": it does not belong to the installing user"},
        {"a link leading out",
         [this](const fs::path& item) { fs::create_symlink(temporary / "outside", item / "escape"); },
         "\"lib/escape\": it is a symbolic link that leads out of the bundle"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(source / "lib");
        fs::create_directories(source / "lib");
        fs::permissions(source / "lib", fs::perms(0755));
        testing::writeFile(source / "lib" / "file", "library\n");
        fs::permissions(source / "lib" / "file", fs::perms(0644));
        fs::create_symlink("file", source / "lib" / "current");
        testCase.spoil(source / "lib");

        const auto checked = openTree().checkInstalled("lib", owner);

        if (testCase.refusal.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error().message;
        } else {
            EXPECT_EQ(checked,
                      std::unexpected(HelperError::helper(HelperErrorCode::installFailed,
                                                          "Refusing to install " + testCase.refusal)));
        }
    }
    EXPECT_FALSE(openTree().checkInstalled("missing", owner).has_value())
        << "an installed item must be there";
}

} // namespace
} // namespace lumivane::privileged
