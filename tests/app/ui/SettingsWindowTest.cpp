#include "SettingsWindow.h"

#include "GeneralPage.h"
#include "LogsPage.h"
#include "StatusBanner.h"
#include "UiFixture.h"
#include "lumivane/UserSettings.h"

#include <QSplitter>

namespace lumivane {
namespace {

using testing::processEventsUntil;

class SettingsWindowTest : public testing::UiFixture {
protected:
    ui::SettingsWindow window{*appState, revealer};
};

TEST_F(SettingsWindowTest, ShapeAndSidebar) {
    window.show();
    EXPECT_EQ(window.windowTitle(), "Lumivane Server");
    EXPECT_EQ(window.minimumSize(), QSize(560, 400));
    ASSERT_EQ(window.sidebar()->count(), 3);
    EXPECT_EQ(window.sidebar()->item(0)->text(), "Service");
    EXPECT_EQ(window.sidebar()->item(1)->text(), "Settings");
    EXPECT_EQ(window.sidebar()->item(2)->text(), "Logs");
    EXPECT_GE(window.sidebar()->width(), 160);
    EXPECT_LE(window.sidebar()->width(), 200);
}

TEST_F(SettingsWindowTest, SidebarAndSelectedTabFollowEachOther) {
    window.show();
    window.sidebar()->setCurrentRow(1);
    EXPECT_EQ(appState->selectedSettingsTab(), SettingsTab::general);
    window.viewLogsCommand()->trigger();
    EXPECT_EQ(appState->selectedSettingsTab(), SettingsTab::logs);
    EXPECT_EQ(window.pages()->currentWidget(), window.logsPage());
    EXPECT_EQ(presentations, 1);
    // Settings… keeps the page.
    window.settingsCommand()->trigger();
    EXPECT_EQ(appState->selectedSettingsTab(), SettingsTab::logs);
    EXPECT_EQ(presentations, 2);
}

TEST_F(SettingsWindowTest, BannerAndLogInsetAppearWithAStatusMessageOnEveryPage) {
    appState->setSelectedSettingsTab(SettingsTab::logs);
    window.show();
    EXPECT_FALSE(window.banner()->isVisible());
    EXPECT_EQ(window.logsPage()->bottomContentInset(), 0);

    settings().install();
    ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    EXPECT_TRUE(window.banner()->isVisible());
    EXPECT_EQ(window.banner()->text(), "Service installed.");
    EXPECT_EQ(window.logsPage()->bottomContentInset(), 42);
    for (const SettingsTab tab : SettingsTab::allCases) {
        appState->setSelectedSettingsTab(tab);
        EXPECT_TRUE(window.banner()->isVisible()) << tab.rawValue();
    }
}

TEST_F(SettingsWindowTest, PollsWhileShownAndClosingRestoresTheTrayItem) {
    window.show();
    EXPECT_TRUE(settings().isPolling());
    // The user took the item off the panel while the window was open.
    appState->setShowMenuBarExtra(false);
    window.close();
    EXPECT_FALSE(settings().isPolling());
    EXPECT_TRUE(appState->showMenuBarExtra());
    window.show();
    EXPECT_TRUE(settings().isPolling());
}

TEST_F(SettingsWindowTest, ClosingRereadsTheUserSettings) {
    window.show();
    UserSettingsStore(settingsFile).save({.hideTrayIcon = true, .apiPasswordEnabled = false});
    window.close();
    EXPECT_TRUE(settings().hideTrayIcon());
    EXPECT_FALSE(appState->showMenuBarExtra());
}

} // namespace
} // namespace lumivane
