/*
 * Tests LogsViewModel, which holds the log tail read through a LogTailer and derives lines from
 * it. It can hide the application's own local status checks, and it reads again on a timer between
 * start and stop. The fixture's locator counts reads, and a connection counts logTextChanged
 * notifications. runEventLoopFor lets the timer run for a set time. Read counts are checked
 * against bounds, because timer firings vary.
 */
#include "LogsViewModel.h"

#include "QtPrinting.h"
#include "TemporaryDirectory.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryDirectory;
using testing::writeFile;

// A short interval keeps the timer tests quick. The bounds below are multiples of it.
constexpr auto interval = 100ms;

// The model's timer only fires while an event loop runs. This one quits after the given time.
void runEventLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

class LogsViewModelTest : public ::testing::Test {
protected:
    // A view model whose tailer counts its reads of the log file.
    std::unique_ptr<LogsViewModel> makeModel() {
        // The locator is called once per tail read, so reads counts every read of the log file.
        auto model = std::make_unique<LogsViewModel>(LogTailer(LogsViewModel::tailLength,
                                                               [this] {
                                                                   ++reads;
                                                                   return logFile;
                                                               }),
                                                     interval);
        QObject::connect(model.get(), &LogsViewModel::logTextChanged, [this] { ++notifications; });
        return model;
    }

    TemporaryDirectory directory;
    std::filesystem::path logFile = directory / "worker.log";
    int reads = 0;
    int notifications = 0;
};

TEST_F(LogsViewModelTest, LinesAreDerivedFromTheText) {
    const auto model = makeModel();
    writeFile(logFile, "");
    model->refresh();
    // An empty text gives no lines, while a lone line feed gives two empty lines, one on each side
    // of it.
    EXPECT_EQ(model->lines(), QStringList{});
    writeFile(logFile, "\n");
    model->refresh();
    EXPECT_EQ(model->lines(), (QStringList{"", ""}));
    writeFile(logFile, "first\n\nthird");
    model->refresh();
    EXPECT_EQ(model->lines(), (QStringList{"first", "", "third"}));
}

// The application's own probe of the daemon, every few seconds from this computer, is left
// out of the view while asked; every other line stays, the file is untouched.
TEST_F(LogsViewModelTest, TheLocalStatusChecksAreHiddenOnRequestOnly) {
    const QString probe4 = R"([2026-12-14 20:00:01] 127.0.0.1:50412 "GET /info/status" 200)";
    const QString probe6 = R"([2026-12-14 20:00:05] [::1]:50413 "GET /info/status" 200)";
    const QStringList kept{
        R"([2026-12-14 20:00:02] 192.168.1.7:40000 "GET /info/status" 200)",
        R"([2026-12-14 20:00:03] 127.0.0.1:50414 "POST /api/v1/control/lock" 200 lock)",
        R"([2026-12-14 20:00:04] 127.0.0.1:50415 "GET /info/status?x" 200)",
        R"([2026-12-14 20:00:04] Serving on 127.0.0.1:50412 "GET /info/status" 200 and more)",
        R"([2026-12-14 20:00:06] Listening on port 5154)",
    };
    writeFile(
        logFile,
        QStringList{probe4, kept[0], kept[1], probe6, kept[2], kept[3], kept[4]}.join('\n').toStdString());
    const auto model = makeModel();
    model->refresh();
    // Hiding is on by default.
    ASSERT_TRUE(model->hidesLocalStatusChecks()) << "hidden unless the user asks for them";
    EXPECT_EQ(model->lines(), kept);

    const int before = notifications;
    model->setHidesLocalStatusChecks(false);
    // Turning the filter off sends one notification and shows all seven lines again.
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(model->lines().size(), 7);
    EXPECT_EQ(model->lines().first(), probe4);
}

TEST_F(LogsViewModelTest, NotifiesOnlyWhenTheTextChanges) {
    const auto model = makeModel();
    writeFile(logFile, "");
    model->refresh();
    // An empty file leaves the text at its starting value, so no notification is sent.
    EXPECT_EQ(notifications, 0);
    writeFile(logFile, "one\n");
    model->refresh();
    // The second refresh finds the same text and sends no notification.
    model->refresh();
    EXPECT_EQ(model->logText(), "one\n");
    EXPECT_EQ(notifications, 1);
    std::filesystem::remove(logFile);
    model->refresh();
    EXPECT_EQ(model->logText(), "Log file not available at " + QString::fromStdString(logFile.string()));
    // The not-available message is new text, so it counts as a change.
    EXPECT_EQ(notifications, 2);
}

TEST_F(LogsViewModelTest, StartReadsAtOnceThenEveryIntervalWithoutNotifyingForAnUnchangedFile) {
    const auto model = makeModel();
    writeFile(logFile, "steady\n");
    model->start();
    // start reads once at once, before the timer first fires.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(model->logText(), "steady\n");
    EXPECT_TRUE(model->isRefreshing());
    runEventLoopFor(5 * interval + interval / 2);
    // About five timer reads fit in 5.5 intervals. At least 3 allows for slow timers, and the
    // unchanged file adds no notification.
    EXPECT_GE(reads, 3);
    EXPECT_EQ(notifications, 1);
    writeFile(logFile, "moved on\n");
    runEventLoopFor(2 * interval);
    EXPECT_EQ(model->logText(), "moved on\n");
}

TEST_F(LogsViewModelTest, SecondStartLeavesOneLoop) {
    const auto model = makeModel();
    writeFile(logFile, "x\n");
    model->start();
    model->start();
    runEventLoopFor(10 * interval);
    // Two reads by the starts and one per interval: two loops would read about twice as often.
    EXPECT_GE(reads, 4);
    // At most the two starts, ten intervals and one spare read.
    EXPECT_LE(reads, 2 + 10 + 1);
}

TEST_F(LogsViewModelTest, StopAllowsOneLastReadAndNoMore) {
    const auto model = makeModel();
    writeFile(logFile, "x\n");
    model->start();
    runEventLoopFor(2 * interval + interval / 2);
    // A read already due may still happen once after stop, but after that the count must stay
    // fixed.
    model->stop();
    EXPECT_FALSE(model->isRefreshing());
    const int readsAtStop = reads;
    runEventLoopFor(5 * interval);
    EXPECT_LE(reads, readsAtStop + 1);
    const int readsAfterStop = reads;
    runEventLoopFor(3 * interval);
    EXPECT_EQ(reads, readsAfterStop);
}

TEST_F(LogsViewModelTest, LoopEndsWhenTheViewModelGoesAway) {
    auto model = makeModel();
    writeFile(logFile, "x\n");
    model->start();
    const int readsBefore = reads;
    // Destroying the model must end its timer, so no read follows.
    model.reset();
    runEventLoopFor(3 * interval);
    EXPECT_EQ(reads, readsBefore);
}

TEST_F(LogsViewModelTest, RefreshingFlagFollowsStartAndStop) {
    const auto model = makeModel();
    int flagChanges = 0;
    QObject::connect(model.get(), &LogsViewModel::isRefreshingChanged, [&flagChanges] { ++flagChanges; });
    EXPECT_FALSE(model->isRefreshing());
    model->start();
    model->start();
    EXPECT_TRUE(model->isRefreshing());
    model->stop();
    model->stop();
    EXPECT_FALSE(model->isRefreshing());
    // Only the first start and the first stop change the flag, so there are two signals for four
    // calls.
    EXPECT_EQ(flagChanges, 2);
}

} // namespace
} // namespace lumivane
