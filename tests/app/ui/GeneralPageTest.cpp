/*
 * Tests the general settings page against the fixture's view model and its fake privileged
 * operations, whose hold and release decide when a save answers. A parameterised suite opens the
 * password sheet by the switch or the change button, closes it in each way, and checks the switch,
 * the row, the button and how many configs were sent. Other tests cover the sheet's width, the
 * switch coming back when the page is destroyed, when Save is enabled, switching the password off,
 * and the tray-icon toggle. buildPage must run before sheet() is used.
 */
#include "GeneralPage.h"

#include "ChangePasswordDialog.h"
#include "SettingsToggleRow.h"
#include "UiFixture.h"
#include "lumivane/UserSettings.h"

#include <QTest>

namespace lumivane {
namespace {

using testing::processEventsUntil;

class GeneralPageTest : public testing::UiFixture {
protected:
    // A page in a shown window, so that the sheet is modal to something.
    void buildPage() {
        window.resize(600, 400);
        // The page is a child of the window, so it is shown with it and goes with it.
        page = new ui::GeneralPage(*appState, &window);
        window.show();
    }

    ui::ChangePasswordDialog& sheet() { return *page->passwordSheet(); }

    void typeAndSave(const QString& password) {
        sheet().passwordField()->setText(password);
        sheet().saveButton()->click();
        // Waiting until the view model is idle means the save's outcome has been applied before
        // the test checks it.
        ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    }

    QWidget window;
    ui::GeneralPage* page = nullptr;
};

enum class Opening { toggleOn, changeButton };
enum class Closing {
    saveSucceeds,
    tooShortThenCancel,
    escape,
    cancel,
    helperFailsThenCancel,
    // Cancel pressed while the save still waits for the helper, which then succeeds or fails.
    cancelWhileSavingThenSaved,
    cancelWhileSavingThenFailed,
};

// enabledAtStart is the stored setting; enabledAfter is expected of the setting, the row and the
// button alike; configsSent counts saveApiAuth calls.
struct SheetCase {
    const char* name;
    bool enabledAtStart;
    Opening opening;
    Closing closing;
    bool enabledAfter;
    std::size_t configsSent;
};

// Makes failure messages name the case instead of dumping its bytes.
void PrintTo(const SheetCase& sheetCase, std::ostream* out) {
    *out << sheetCase.name;
}

class PasswordSheetRestoreTest : public GeneralPageTest, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(PasswordSheetRestoreTest, AnUnsavedSwitchOnReturnsToOff) {
    const SheetCase& row = GetParam();
    // The stored setting is reloaded before buildPage so the page starts from it.
    UserSettingsStore(settingsFile).save({.hideTrayIcon = false, .apiPasswordEnabled = row.enabledAtStart});
    settings().reloadUserSettings();
    buildPage();
    ASSERT_EQ(page->changePasswordButton()->isVisible(), row.enabledAtStart);

    if (row.opening == Opening::toggleOn) {
        page->passwordRow()->toggle()->click();
        // The toggle shows on, and the button behind the sheet with it.
        EXPECT_TRUE(settings().passwordEnabled());
        EXPECT_TRUE(page->changePasswordButton()->isVisible());
    } else {
        page->changePasswordButton()->click();
    }
    ASSERT_TRUE(sheet().isVisible());
    EXPECT_TRUE(sheet().passwordField()->text().isEmpty());

    switch (row.closing) {
    case Closing::saveSucceeds:
        typeAndSave("secret");
        break;
    case Closing::tooShortThenCancel:
        // Three characters, below the minimum of four, are refused by the view model before any
        // config is sent, and the sheet stays open.
        typeAndSave("abc");
        EXPECT_TRUE(sheet().isVisible());
        EXPECT_EQ(settings().statusMessage(), "Password must be at least 4 characters.");
        sheet().cancelButton()->click();
        break;
    case Closing::helperFailsThenCancel:
        // The failed save still sent one config; cancelling afterwards returns the switch to off.
        operations->result =
            std::unexpected(PrivilegedOperationError{std::error_code(EACCES, std::generic_category())});
        typeAndSave("secret");
        EXPECT_TRUE(sheet().isVisible());
        sheet().cancelButton()->click();
        break;
    case Closing::escape:
        QTest::keyClick(&sheet(), Qt::Key_Escape);
        break;
    case Closing::cancel:
        sheet().cancelButton()->click();
        break;
    case Closing::cancelWhileSavingThenSaved:
    case Closing::cancelWhileSavingThenFailed:
        if (row.closing == Closing::cancelWhileSavingThenFailed) {
            operations->result =
                std::unexpected(PrivilegedOperationError{std::error_code(EACCES, std::generic_category())});
        }
        // Holding keeps the save pending, so Cancel arrives while the view model is busy.
        operations->hold = true;
        sheet().passwordField()->setText("secret");
        sheet().saveButton()->click();
        ASSERT_TRUE(settings().isBusy());
        sheet().cancelButton()->click();
        // Released only after Cancel, so the answer lands after the sheet has closed: a success
        // keeps the switch on, a failure turns it off.
        operations->release();
        ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
        break;
    }

    EXPECT_FALSE(sheet().isVisible());
    EXPECT_EQ(settings().passwordEnabled(), row.enabledAfter);
    EXPECT_EQ(page->passwordRow()->isOn(), row.enabledAfter);
    EXPECT_EQ(page->changePasswordButton()->isVisible(), row.enabledAfter);
    EXPECT_EQ(operations->savedConfigs.size(), row.configsSent);
}

// Each case's name becomes its test name, so the names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Sheet, PasswordSheetRestoreTest,
    ::testing::Values(SheetCase{"OnFromOffSaved", false, Opening::toggleOn, Closing::saveSucceeds, true, 1},
                      SheetCase{"OnFromOffTooShortThenCancel", false, Opening::toggleOn,
                                Closing::tooShortThenCancel, false, 0},
                      SheetCase{"OnFromOffHelperFailsThenCancel", false, Opening::toggleOn,
                                Closing::helperFailsThenCancel, false, 1},
                      SheetCase{"OnFromOffEscape", false, Opening::toggleOn, Closing::escape, false, 0},
                      SheetCase{"OnFromOffCancelWhileSavingThenSaved", false, Opening::toggleOn,
                                Closing::cancelWhileSavingThenSaved, true, 1},
                      SheetCase{"OnFromOffCancelWhileSavingThenFailed", false, Opening::toggleOn,
                                Closing::cancelWhileSavingThenFailed, false, 1},
                      SheetCase{"ChangeSaved", true, Opening::changeButton, Closing::saveSucceeds, true, 1},
                      SheetCase{"ChangeCancelled", true, Opening::changeButton, Closing::cancel, true, 0},
                      SheetCase{"ChangeEscaped", true, Opening::changeButton, Closing::escape, true, 0}),
    [](const ::testing::TestParamInfo<SheetCase>& sheetCase) { return std::string(sheetCase.param.name); });

// The sheet's field, its footer and its buttons fit its fixed width; the buttons share a row.
TEST_F(GeneralPageTest, ThePasswordSheetIs380Wide) {
    buildPage();
    page->presentPasswordSheet(true);
    // Waiting for exposure lets the layout settle before sizes are measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet()));
    EXPECT_EQ(sheet().width(), 380);
    EXPECT_EQ(sheet().cancelButton()->y(), sheet().saveButton()->y());
    EXPECT_GT(sheet().passwordField()->width(), 300);
}

// A sheet that goes away with its page (the window was closed and destroyed) still gives back
// an unsaved switch-on.
TEST_F(GeneralPageTest, TheSheetGoingWithItsPageRestoresTheSwitch) {
    buildPage();
    page->passwordRow()->toggle()->click();
    ASSERT_TRUE(sheet().isVisible());
    ASSERT_TRUE(settings().passwordEnabled());
    // Destroying the page with its sheet open turns an unsaved switch-on back off and sends
    // nothing.
    delete page;
    EXPECT_FALSE(settings().passwordEnabled());
    EXPECT_TRUE(operations->savedConfigs.empty());
}

TEST_F(GeneralPageTest, SaveNeedsTextAndAnIdleViewModel) {
    buildPage();
    page->presentPasswordSheet(true);
    EXPECT_FALSE(sheet().saveButton()->isEnabled());
    // Only the view model judges the password itself.
    sheet().passwordField()->setText("   ");
    // Whitespace enables Save: the sheet does not trim the text.
    EXPECT_TRUE(sheet().saveButton()->isEnabled());
    operations->hold = true;
    // A held install keeps the view model busy, which disables Save until the release.
    settings().install();
    EXPECT_FALSE(sheet().saveButton()->isEnabled());
    operations->release();
    ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    EXPECT_TRUE(sheet().saveButton()->isEnabled());
}

TEST_F(GeneralPageTest, SwitchingThePasswordOffSavesAtOnceWithoutASheet) {
    UserSettingsStore(settingsFile).save({.hideTrayIcon = false, .apiPasswordEnabled = true});
    settings().reloadUserSettings();
    buildPage();
    page->passwordRow()->toggle()->click();
    // Switching off sends one config at once, with the password disabled.
    ASSERT_TRUE(processEventsUntil([this] { return operations->savedConfigs.size() == 1; }));
    EXPECT_FALSE(sheet().isVisible());
    EXPECT_FALSE(operations->savedConfigs.front().passwordEnabled);
    // The row reads off only once the save has finished.
    ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    EXPECT_FALSE(page->passwordRow()->isOn());
}

TEST_F(GeneralPageTest, HidingTheTrayIconWritesTheSettingsAndHidesTheItem) {
    buildPage();
    ASSERT_TRUE(appState->showMenuBarExtra());
    // Each click writes the settings file at once and flips the tray item; the second click undoes
    // the first.
    page->hideTrayIconRow()->toggle()->click();
    EXPECT_FALSE(appState->showMenuBarExtra());
    EXPECT_TRUE(UserSettingsStore(settingsFile).load().hideTrayIcon);
    page->hideTrayIconRow()->toggle()->click();
    EXPECT_TRUE(appState->showMenuBarExtra());
    EXPECT_FALSE(UserSettingsStore(settingsFile).load().hideTrayIcon);
}

} // namespace
} // namespace lumivane
