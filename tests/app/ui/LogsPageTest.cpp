/*
 * Exercises the log table's scroll-following and row behaviour, then the logs page: its
 * placeholder, hiding local status checks, reading only while shown, the refresh shortcut and the
 * reveal button. The table tests drive a LogTable ten lines high. The page tests build LogsPage on
 * the fixture's logs view model and recording revealer, write the log file, and compare what the
 * table shows.
 */
#include "LogsPage.h"

#include "LogTable.h"
#include "UiFixture.h"

#include <QScrollBar>
#include <QTest>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::writeFile;

QStringList numberedLines(int count) {
    QStringList lines;
    for (int line = 1; line <= count; ++line) {
        lines << QStringLiteral("line %1").arg(line);
    }
    return lines;
}

class LogTableTest : public ::testing::Test {
protected:
    LogTableTest() {
        // Ten rows high, so 100 lines leave a positive scroll range to test against.
        table.resize(400, 10 * ui::LogTable::lineHeight);
        table.show();
    }

    // The table's own scroll bar, valid as long as the fixture's table lives.
    QScrollBar& bar() { return *table.verticalScrollBar(); }

    ui::LogTable table;
};

TEST_F(LogTableTest, FollowsNewLinesOnlyWhileTheUserIsAtTheEnd) {
    // The first update ends on the newest line.
    table.setLines(numberedLines(100));
    ASSERT_GT(bar().maximum(), 0);
    EXPECT_EQ(bar().value(), bar().maximum());

    // Scrolled up by more than a screen: new lines leave the position alone.
    bar().setValue(bar().maximum() - 15 * ui::LogTable::lineHeight);
    const int readingPosition = bar().value();
    table.setLines(numberedLines(120));
    EXPECT_EQ(bar().value(), readingPosition);
    EXPECT_LT(bar().value(), bar().maximum());

    // Back near the end (within the tolerance): followed again.
    bar().setValue(bar().maximum() - ui::LogTable::bottomTolerance);
    table.setLines(numberedLines(140));
    EXPECT_EQ(bar().value(), bar().maximum());
}

TEST_F(LogTableTest, RowsAreFixedHeightReadOnlyAndMultiplySelectableWithTheWholeLineAsTooltip) {
    table.setLines(numberedLines(3));
    // One long line; the tooltip must hold the whole text even where the column cuts it off.
    const QString missing = "Log file not available at /var/log/lumivane-server/worker-20240101.log";
    table.setLines({missing});
    EXPECT_EQ(table.model()->index(0, 0).data(Qt::ToolTipRole).toString(), missing);
    table.setLines(numberedLines(3));
    EXPECT_EQ(table.rowHeight(0), ui::LogTable::lineHeight);
    EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    table.selectRow(0);
    // Select adds to the existing selection instead of replacing it, so a count of two proves
    // multiple selection.
    table.selectionModel()->select(table.model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 2);
}

class LogsPageTest : public testing::UiFixture {
protected:
    LogsViewModel& logs() { return appState->logsViewModel(); }
};

TEST_F(LogsPageTest, PlaceholderOnlyWithoutLinesAndAnEmptyLastRowForATrailingLineFeed) {
    // An empty file yields no lines, which is the only case that shows the placeholder.
    writeFile(logFile, "");
    ui::LogsPage page(logs(), revealer);
    page.show();
    EXPECT_TRUE(page.placeholder()->isVisible());
    writeFile(logFile, "first\nsecond\n");
    logs().refresh();
    EXPECT_FALSE(page.placeholder()->isVisible());
    // The trailing line feed becomes a final empty row rather than being dropped.
    EXPECT_EQ(page.table()->lines(), (QStringList{"first", "second", ""}));
}

TEST_F(LogsPageTest, TheLocalStatusChecksAreShownOnlyWhenTheBoxIsCleared) {
    // A status check from this computer as it appears in the log; the page hides such lines while
    // the box is checked.
    const std::string probe = R"([2026-12-14 20:00:01] 127.0.0.1:50412 "GET /info/status" 200)";
    // No line feed after the last probe, so the unfiltered file is exactly three lines.
    writeFile(logFile, probe + "\nListening\n" + probe);
    ui::LogsPage page(logs(), revealer);
    page.show();
    ASSERT_TRUE(page.hideLocalChecksBox()->isChecked());
    EXPECT_EQ(page.table()->lines(), QStringList{"Listening"});
    page.hideLocalChecksBox()->click();
    EXPECT_EQ(page.table()->lines().size(), 3);
}

TEST_F(LogsPageTest, ReadsWhileShownAndStopsWhenHidden) {
    writeFile(logFile, "one");
    ui::LogsPage page(logs(), revealer);
    // Constructing the page does not start reading; only showing it does.
    EXPECT_FALSE(logs().isRefreshing());
    page.show();
    EXPECT_TRUE(logs().isRefreshing());
    EXPECT_EQ(page.table()->lines(), QStringList{"one"});
    page.hide();
    EXPECT_FALSE(logs().isRefreshing());
}

TEST_F(LogsPageTest, RefreshShortcutRereadsAndRevealAsksForTheDayFile) {
    writeFile(logFile, "one");
    ui::LogsPage page(logs(), revealer);
    page.show();
    // Shortcuts reach only the active window.
    page.activateWindow();
    // Activation is asynchronous. Without this wait the key press could reach no active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    writeFile(logFile, "one\ntwo");
    page.table()->setFocus();
    QTest::keyClick(page.table(), Qt::Key_R, Qt::ControlModifier);
    // The shortcut presses the button visibly, which clicks it a moment later.
    EXPECT_TRUE(testing::processEventsUntil([&] { return page.table()->lines().size() == 2; }, 2s));
    EXPECT_EQ(page.table()->lines(), (QStringList{"one", "two"}));

    page.revealButton()->click();
    ASSERT_EQ(revealer->revealed.size(), 1U);
    // The revealer records the path it was given, which must be the current worker log file.
    EXPECT_EQ(revealer->revealed.front(), LogTailer::currentWorkerLogFile());
}

} // namespace
} // namespace lumivane
