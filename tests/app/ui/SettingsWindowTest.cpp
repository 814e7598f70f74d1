#include "SettingsWindow.h"

#include "ChangePasswordDialog.h"
#include "GeneralPage.h"
#include "LogTable.h"
#include "LogsPage.h"
#include "RemoteGroup.h"
#include "ServicePage.h"
#include "SettingsToggleRow.h"
#include "SettingsWindowHost.h"
#include "StatusBanner.h"
#include "UiFixture.h"
#include "lumivane/UserSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>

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

// A window closed and opened again (a new one: the closed one is released) comes back where
// the user left it, at the size the user gave it.
TEST_F(SettingsWindowTest, AReopenedWindowKeepsItsSizeAndPlace) {
    window.show();
    window.setGeometry(QRect(40, 30, 700, 520));
    ASSERT_TRUE(processEventsUntil([this] { return window.size() == QSize(700, 520); }));
    window.close();

    ui::SettingsWindow reopened(*appState, revealer);
    reopened.show();
    EXPECT_EQ(reopened.size(), QSize(700, 520));
    EXPECT_EQ(reopened.geometry().topLeft(), window.geometry().topLeft());
}

// The first window is as tall as its pages ask, where the screen has the room, so the Remote
// group is not below the fold.
TEST_F(SettingsWindowTest, TheFirstWindowIsAsTallAsItsContentWhereTheScreenAllows) {
    window.show();
    const int available = window.screen()->availableGeometry().height();
    EXPECT_GT(window.height(), ui::SettingsWindow::minimumHeight);
    EXPECT_EQ(window.height(), std::min(window.sizeHint().height(), available * 9 / 10));
}

// "Set Password..." beside the warning that the remote is open asks for the password at once.
TEST_F(SettingsWindowTest, SetPasswordInTheRemoteGroupOpensThePasswordSheet) {
    window.show();
    ASSERT_NE(window.servicePage(), nullptr);
    window.servicePage()->remoteGroup()->setPasswordButton()->click();

    EXPECT_EQ(window.pages()->currentWidget(), window.generalPage());
    ASSERT_TRUE(processEventsUntil([this] { return window.generalPage()->passwordSheet()->isVisible(); }));
    EXPECT_TRUE(settings().passwordEnabled());
    window.generalPage()->passwordSheet()->reject();
    EXPECT_FALSE(settings().passwordEnabled()) << "a sheet left unsaved switches nothing on";
}

// The banner shows a few lines of a long message; copying takes the whole of it.
TEST_F(SettingsWindowTest, CopyingTheBannerTakesTheWholeMessage) {
    window.show();
    const QString message = QString("The helper said: ") + QString("word ").repeated(200) + "end.";
    settings().reportStatus(message);
    ASSERT_TRUE(processEventsUntil([this] { return window.banner()->isVisible(); }));
    ASSERT_NE(window.banner()->shownText(), message);

    window.banner()->copyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message);
}

// Where the log table ends, in the window's coordinates.
int tableBottom(const ui::SettingsWindow& window) {
    const ui::LogTable* table = window.logsPage()->table();
    return table->mapTo(&window, QPoint(0, table->height())).y();
}

TEST_F(SettingsWindowTest, TheBannerAppearsWithAStatusMessageOnEveryPageRightBelowTheLogTable) {
    appState->setSelectedSettingsTab(SettingsTab::logs);
    window.show();
    EXPECT_FALSE(window.banner()->isVisible());
    EXPECT_EQ(tableBottom(window), window.height());

    settings().install();
    ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    EXPECT_TRUE(window.banner()->isVisible());
    EXPECT_EQ(window.banner()->text(), "Service installed.");
    // The banner lies below the pages, not over them: no empty strip above it.
    ASSERT_TRUE(processEventsUntil([this] { return window.banner()->y() < window.height() - 20; }));
    EXPECT_EQ(tableBottom(window), window.banner()->y());
    for (const SettingsTab tab : SettingsTab::allCases) {
        appState->setSelectedSettingsTab(tab);
        EXPECT_TRUE(window.banner()->isVisible()) << tab.rawValue();
    }
}

TEST_F(SettingsWindowTest, EveryPageTitleSitsInTheSamePlace) {
    window.show();
    std::vector<QPoint> places;
    for (const SettingsTab tab : SettingsTab::allCases) {
        appState->setSelectedSettingsTab(tab);
        const auto* title = window.pages()->currentWidget()->findChild<QLabel*>("pageTitle");
        ASSERT_NE(title, nullptr) << tab.rawValue();
        places.push_back(title->mapTo(&window, QPoint(0, 0)));
    }
    EXPECT_EQ(places[1], places[0]);
    EXPECT_EQ(places[2], places[0]);
}

// Four lines of status at the smallest window: the page keeps the room it needs, and the
// Remote group below it, which the page scrolls to, is as wide as the window.
TEST_F(SettingsWindowTest, ALongStatusMessageClipsNothing) {
    window.show();
    window.resize(window.minimumSize());
    const QString line = QStringLiteral("A long reason for the failure, told in words the user can follow, ");
    operations->result = std::unexpected(
        PrivilegedOperationError{AdminShellInstallerError::appleScriptFailed(line + line + line + line)});
    settings().install();
    ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    ASSERT_TRUE(window.banner()->isVisible());
    QCoreApplication::processEvents();

    const ui::ServicePage* page = window.servicePage();
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible()) {
            continue;
        }
        const QRect shown = label->visibleRegion().boundingRect();
        if (page->remoteGroup()->isAncestorOf(label)) {
            // Below the status the page scrolls: out of view, but never cut at the side.
            if (!shown.isEmpty()) {
                EXPECT_EQ(shown.width(), label->width()) << label->text().toStdString();
            }
        } else {
            EXPECT_EQ(shown, label->rect()) << label->text().toStdString();
        }
    }
    EXPECT_EQ(window.banner()->text(), settings().statusMessage());
}

TEST_F(SettingsWindowTest, ControlQQuitsTheApplication) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(window.quitCommand(), nullptr);
    EXPECT_EQ(window.quitCommand()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QTimer::singleShot(0, &window, [this] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    // Ends the application's event loop; a window that did not quit leaves it with 1.
    QTimer::singleShot(5000, &window, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(SettingsWindowTest, ARevealThatShowsNothingSaysSoInTheStatusLine) {
    revealer->succeeds = false;
    appState->setSelectedSettingsTab(SettingsTab::logs);
    window.show();
    window.logsPage()->revealButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return !settings().statusMessage().isEmpty(); }));
    EXPECT_EQ(settings().statusMessage(),
              "No file manager could show " +
                  QString::fromStdString(LogTailer::currentWorkerLogFile().string()) + ".");
    EXPECT_TRUE(window.banner()->isVisible());
}

// Four screens of text: cut short to a few lines, the whole of it in the tooltip.
TEST_F(SettingsWindowTest, AVeryLongStatusMessageIsCutShortWithTheWholeInTheTooltip) {
    window.show();
    QString message;
    for (int line = 1; line <= 80; ++line) {
        message += QStringLiteral("line %1 of what the install script said\n").arg(line);
    }
    operations->result =
        std::unexpected(PrivilegedOperationError{AdminShellInstallerError::appleScriptFailed(message)});
    settings().install();
    ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    QCoreApplication::processEvents();

    EXPECT_EQ(window.banner()->shownText().count('\n') + 1, ui::StatusBanner::maximumLines);
    EXPECT_EQ(window.banner()->toolTip(), message);
    EXPECT_LT(window.banner()->height(), window.height() / 2);
}

// The window exists only while it is open; its pages, only once they have been shown.
TEST_F(SettingsWindowTest, TheHostBuildsTheWindowWhenOpenedAndLetsItGoWhenClosed) {
    ui::SettingsWindowHost host(*appState, revealer);
    EXPECT_EQ(host.window(), nullptr);
    host.open();
    const QPointer<ui::SettingsWindow> first = host.window();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_NE(first->servicePage(), nullptr);
    EXPECT_EQ(first->generalPage(), nullptr);
    EXPECT_EQ(first->logsPage(), nullptr);

    first->close();
    EXPECT_EQ(host.window(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return first.isNull(); }));
    EXPECT_FALSE(settings().isPolling());
    host.open();
    ASSERT_NE(host.window(), nullptr);
    EXPECT_TRUE(settings().isPolling());
}

enum class TabsMeanwhile { viewLogsFromTheTray, awayAndBack, none };
enum class SheetCloses { cancel, escape, windowCloses };

struct TabsCase {
    const char* name;
    TabsMeanwhile tabs;
    SheetCloses closes;
};

void PrintTo(const TabsCase& row, std::ostream* out) {
    *out << row.name;
}

class PasswordSheetAcrossTabs : public SettingsWindowTest, public ::testing::WithParamInterface<TabsCase> {};

// Protection on, "Change Password..." opened, the pages change while the sheet is up, and the
// sheet goes without a save: protection stays on, on screen and in the next settings write.
TEST_P(PasswordSheetAcrossTabs, KeepsThePasswordStateWhenNothingWasSaved) {
    const TabsCase& row = GetParam();
    UserSettingsStore(settingsFile).save({.hideTrayIcon = false, .apiPasswordEnabled = true});
    appState->setSelectedSettingsTab(SettingsTab::general);
    window.show();
    ui::GeneralPage* page = window.generalPage();
    ASSERT_TRUE(settings().passwordEnabled());
    page->changePasswordButton()->click();
    ui::ChangePasswordDialog* sheet = page->passwordSheet();
    ASSERT_TRUE(sheet->isVisible());

    switch (row.tabs) {
    case TabsMeanwhile::viewLogsFromTheTray:
        appState->openSettings(SettingsTab::logs);
        break;
    case TabsMeanwhile::awayAndBack:
        appState->setSelectedSettingsTab(SettingsTab::service);
        appState->setSelectedSettingsTab(SettingsTab::general);
        break;
    case TabsMeanwhile::none:
        break;
    }
    switch (row.closes) {
    case SheetCloses::cancel:
        sheet->cancelButton()->click();
        break;
    case SheetCloses::escape:
        QTest::keyClick(sheet, Qt::Key_Escape);
        break;
    case SheetCloses::windowCloses:
        window.close();
        break;
    }
    ASSERT_TRUE(processEventsUntil([&] { return !sheet->isVisible(); }));

    EXPECT_TRUE(settings().passwordEnabled());
    appState->setSelectedSettingsTab(SettingsTab::general);
    EXPECT_TRUE(window.generalPage()->passwordRow()->isOn());
    settings().persistUserSettings();
    EXPECT_TRUE(UserSettingsStore(settingsFile).load().apiPasswordEnabled);
    EXPECT_TRUE(operations->savedConfigs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tabs, PasswordSheetAcrossTabs,
    ::testing::Values(TabsCase{"ViewLogsThenCancel", TabsMeanwhile::viewLogsFromTheTray, SheetCloses::cancel},
                      TabsCase{"AwayAndBackThenEscape", TabsMeanwhile::awayAndBack, SheetCloses::escape},
                      TabsCase{"ViewLogsThenWindowCloses", TabsMeanwhile::viewLogsFromTheTray,
                               SheetCloses::windowCloses},
                      TabsCase{"WindowCloses", TabsMeanwhile::none, SheetCloses::windowCloses}),
    [](const ::testing::TestParamInfo<TabsCase>& row) { return std::string(row.param.name); });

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
