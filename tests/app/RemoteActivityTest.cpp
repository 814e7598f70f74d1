// The remote activity as the control application follows it over the daemon's local channel:
// a fake daemon end in the test's process pushes it, and records what the application asks.

#include "RemoteActivity.h"

#include "EventLoopWaiting.h"
#include "FakeLocalChannel.h"
#include "TemporaryDirectory.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::FakeLocalChannel;
using testing::processEventsFor;
using testing::processEventsUntil;

class RemoteActivityTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory directory;
    std::filesystem::path socketPath = directory.path() / "run" / "local.sock";
    FakeLocalChannel daemon{socketPath};
    // Quick retries, so that a reconnection is seen soon; a refused client waits far longer.
    RemoteActivity activity{std::make_unique<LocalChannelClient>(
        socketPath, LocalChannelRetryTiming{.firstRetry = 20ms, .retries = 5, .afterRefusal = 1h})};

    bool startDaemon() {
        std::filesystem::create_directories(socketPath.parent_path());
        return daemon.listen();
    }
    bool connected() {
        return processEventsUntil([this] { return activity.isConnected() && daemon.clientCount() == 1; });
    }
};

// Kept awake until 21:30, a restart pending, no password.
LocalActivity busy() {
    return {.keepAwake = {.active = true, .expiresAt = "2026-12-13T21:30:00Z"},
            .pending = PendingPowerActionInfo{.action = "reboot", .dueAt = "2026-12-13T20:15:00Z"},
            .protectionActive = false};
}

TEST_F(RemoteActivityTest, FollowsWhatTheDaemonPushes) {
    ASSERT_TRUE(startDaemon());
    activity.start();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(processEventsUntil([this] { return activity.protectionActive().has_value(); }));
    EXPECT_EQ(activity.protectionActive(), true);
    EXPECT_FALSE(activity.keepAwake().active);
    EXPECT_FALSE(activity.pending().has_value());

    int keepAwakeChanges = 0;
    QObject::connect(&activity, &RemoteActivity::keepAwakeChanged,
                     [&keepAwakeChanges] { ++keepAwakeChanges; });
    daemon.push(busy());
    ASSERT_TRUE(processEventsUntil([this] { return activity.pending().has_value(); }));
    EXPECT_EQ(activity.keepAwake(),
              (RemoteActivity::KeepAwake{.active = true,
                                         .until = QDateTime(QDate(2026, 12, 13), QTime(21, 30), Qt::UTC)}));
    EXPECT_EQ(activity.pending()->action, PowerAction::reboot);
    EXPECT_EQ(activity.pending()->dueAt, QDateTime(QDate(2026, 12, 13), QTime(20, 15), Qt::UTC));
    EXPECT_EQ(activity.protectionActive(), false);

    // The same activity again changes nothing, so nothing is announced.
    daemon.push(busy());
    daemon.push(LocalCancelResult{.cancelled = true});
    processEventsFor(100ms);
    EXPECT_EQ(keepAwakeChanges, 1);

    // Kept awake until turned off: no end.
    daemon.push(LocalActivity{.keepAwake = {.active = true, .expiresAt = std::nullopt},
                              .pending = std::nullopt,
                              .protectionActive = true});
    ASSERT_TRUE(processEventsUntil([this] { return !activity.pending().has_value(); }));
    EXPECT_EQ(activity.keepAwake(), (RemoteActivity::KeepAwake{.active = true, .until = std::nullopt}));
}

TEST_F(RemoteActivityTest, CancelGoesToTheDaemonAndItsRefusalComesBack) {
    QStringList failures;
    QObject::connect(&activity, &RemoteActivity::cancelFailed,
                     [&failures](const QString& reason) { failures.push_back(reason); });
    activity.cancelPending();
    EXPECT_EQ(failures, QStringList{"Lumivane Server's daemon cannot be reached."});

    ASSERT_TRUE(startDaemon());
    activity.start();
    ASSERT_TRUE(connected());
    activity.cancelPending();
    ASSERT_TRUE(processEventsUntil([this] { return !daemon.requests.empty(); }));
    EXPECT_EQ(daemon.requests, std::vector{LocalRequest::cancelPending});

    daemon.push(LocalChannelError{.error = "Nothing is pending."});
    ASSERT_TRUE(processEventsUntil([&failures] { return failures.size() == 2; }));
    EXPECT_EQ(failures.back(), "Nothing is pending.");
}

TEST_F(RemoteActivityTest, ADaemonThatStopsIsForgottenAndFoundAgainWhenItComesBack) {
    // Not there yet: the client finds the daemon when its socket appears.
    activity.start();
    processEventsFor(50ms);
    ASSERT_TRUE(startDaemon());
    daemon.activity = busy();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(processEventsUntil([this] { return activity.pending().has_value(); }));

    daemon.stop();
    ASSERT_TRUE(processEventsUntil([this] { return !activity.isConnected(); }));
    EXPECT_FALSE(activity.pending().has_value());
    EXPECT_FALSE(activity.keepAwake().active);
    EXPECT_FALSE(activity.protectionActive().has_value());
    // Back after a restart, however long after the quick retries have given up.
    processEventsFor(700ms);
    ASSERT_TRUE(daemon.listen());
    ASSERT_TRUE(connected());
    EXPECT_TRUE(processEventsUntil([this] { return activity.pending().has_value(); }));
}

TEST_F(RemoteActivityTest, AClientTurnedAwayDoesNotKnockAgainAtOnce) {
    ASSERT_TRUE(startDaemon());
    // Another user's session is at the screen: the daemon closes without a word.
    daemon.pushOnConnect = false;
    int connections = 0;
    QObject::connect(&activity.channel(), &LocalChannelClient::connectedChanged,
                     [&connections](bool connected) { connections += connected ? 1 : 0; });
    activity.start();
    ASSERT_TRUE(processEventsUntil([this] { return daemon.clientCount() == 1; }));
    daemon.dropClients();
    ASSERT_TRUE(processEventsUntil([this] { return !activity.isConnected(); }));
    // Longer than the whole burst of quick retries after a daemon that went away.
    processEventsFor(1s);
    EXPECT_EQ(connections, 1);
}

} // namespace
} // namespace lumivane
