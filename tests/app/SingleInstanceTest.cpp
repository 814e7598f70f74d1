/*
 * Checks that only one copy of the application stays running. SingleInstance claims a lock file in
 * a runtime folder and listens on a local socket. A later copy sends the open-settings line to
 * that socket and leaves. Some tests run AppDelegate objects in this process. Others start the
 * probe program through QProcess and compare the lines it prints. The cases cover two copies
 * started at once, a copy waiting for a lock holder that is not listening yet, the lock of a
 * killed copy, strangers on the socket, and a missing runtime folder.
 */
#include "SingleInstance.h"

#include "AppDelegate.h"
#include "EventLoopWaiting.h"
#include "FakeShell.h"
#include "QtPrinting.h"
#include "TemporaryDirectory.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

class SingleInstanceTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory temporary;
    // Each test gets its own runtime folder, so its lock and socket cannot meet those of another
    // test.
    QString runtimeDirectory = QString::fromStdString(temporary.path().string());

    // A copy of the application's start-up in its own process.
    std::unique_ptr<QProcess> startCopy() const {
        auto copy = std::make_unique<QProcess>();
        // LVS_SINGLE_INSTANCE_PROBE is a path defined by the build. Nothing is written to the
        // copy's stdin, hence ReadOnly.
        copy->setProgram(LVS_SINGLE_INSTANCE_PROBE);
        copy->setArguments(
            {runtimeDirectory, QString::fromStdString((temporary / "user-settings.json").string())});
        copy->start(QIODevice::ReadOnly);
        return copy;
    }

    static QString finishedOutput(QProcess& copy) {
        // The 30 s wait is longer than the probe's own 20 s limit. A primary that was never asked
        // therefore fails on its exit code of 3, not on a timeout.
        EXPECT_TRUE(copy.waitForFinished(30000));
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0);
        return QString::fromUtf8(copy.readAllStandardOutput());
    }
};

// Two delegates in one process share a runtime folder. The later one is refused. It changes no
// activation policy and opens nothing itself. The running one is asked to present its settings
// with 10 retries.
TEST_F(SingleInstanceTest, ALaterLaunchAsksTheRunningCopyToOpenItsSettingsAndQuits) {
    FakeShell first;
    FakeShell second;
    AppDelegate running(first.shell(), temporary / "user-settings.json", runtimeDirectory);
    AppDelegate later(second.shell(), temporary / "user-settings.json", runtimeDirectory);

    ASSERT_TRUE(running.applicationDidFinishLaunching());
    // The running copy took its policy from the (missing) settings file: tray only.
    EXPECT_EQ(first.presence->policy, ActivationPolicy::accessory);
    EXPECT_FALSE(later.applicationDidFinishLaunching());
    EXPECT_TRUE(second.presence->changes.empty());

    ASSERT_TRUE(testing::processEventsUntil([&] { return !first.presentations->empty(); }));
    EXPECT_EQ(*first.presentations, (std::vector<int>{10}));
    EXPECT_TRUE(second.presentations->empty());
}

// After a line other than the open-settings message, the server drops the connection and emits no
// request.
TEST_F(SingleInstanceTest, OtherWordsOnTheSocketOpenNothing) {
    SingleInstance instance(runtimeDirectory);
    ASSERT_TRUE(instance.claim());
    int requests = 0;
    QObject::connect(&instance, &SingleInstance::openSettingsRequested, [&] { ++requests; });

    QLocalSocket stranger;
    stranger.connectToServer(instance.serverPath());
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write("kestrin.lumivane.server.app.quit!!!!!!!!\n");
    stranger.flush();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(requests, 0);
}

// With an empty folder name or a folder that does not exist, claim still succeeds, so the copy
// runs alone.
TEST_F(SingleInstanceTest, WithoutAUsableRuntimeFolderTheCopyRuns) {
    EXPECT_TRUE(SingleInstance(QString()).claim());
    EXPECT_TRUE(SingleInstance(QString::fromStdString((temporary / "missing").string())).claim());
}

// Five rounds give a start-up race more chances to show. In each round exactly one copy stays and
// is asked, and the other leaves.
TEST_F(SingleInstanceTest, TwoCopiesStartedTogetherLeaveExactlyOneThatOpensItsSettings) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto first = startCopy();
        auto second = startCopy();
        const QString outputs[] = {finishedOutput(*first), finishedOutput(*second)};
        const QString staying = "primary\nopen-settings 10\n";
        const QString leaving = "secondary\n";
        EXPECT_TRUE((outputs[0] == staying && outputs[1] == leaving) ||
                    (outputs[0] == leaving && outputs[1] == staying))
            << outputs[0].toStdString() << "|" << outputs[1].toStdString();
    }
}

// The test holds the lock without listening. The later copy is still running after one second, so
// it keeps retrying. Once the test listens, it reads until the whole newline-ended message has
// arrived or a read times out.
TEST_F(SingleInstanceTest, ALaterCopyKeepsTryingUntilTheLockHolderListens) {
    // This test is the first copy, between taking its lock and listening.
    QLockFile lock(QString::fromStdString((temporary / std::string(SingleInstance::lockFileName)).string()));
    ASSERT_TRUE(lock.tryLock(0));
    auto later = startCopy();
    ASSERT_TRUE(later->waitForStarted(30000));
    // A copy that tried once would have given up by now, its message lost.
    EXPECT_FALSE(later->waitForFinished(1000));

    QLocalServer server;
    ASSERT_TRUE(server.listen(SingleInstance(runtimeDirectory).serverPath()));
    ASSERT_TRUE(server.waitForNewConnection(30000));
    QLocalSocket* socket = server.nextPendingConnection();
    ASSERT_NE(socket, nullptr);
    const QByteArray message = QByteArray(SingleInstance::openSettingsMessage.data()) + '\n';
    while (socket->bytesAvailable() < message.size() && socket->waitForReadyRead(30000)) {
    }
    EXPECT_EQ(socket->readAll(), message);
    EXPECT_EQ(finishedOutput(*later), "secondary\n");
}

// SIGKILL leaves the lock file behind with nobody to release it. The next copy still becomes
// primary, and it answers a third copy's request.
TEST_F(SingleInstanceTest, TheLockOfACopyThatDiedIsTakenOver) {
    auto crashed = startCopy();
    ASSERT_TRUE(crashed->waitForReadyRead(30000));
    ASSERT_EQ(crashed->readLine(), "primary\n");
    ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
    ASSERT_TRUE(crashed->waitForFinished(30000));

    auto next = startCopy();
    ASSERT_TRUE(next->waitForReadyRead(30000));
    EXPECT_EQ(next->readLine(), "primary\n");
    auto asking = startCopy();
    EXPECT_EQ(finishedOutput(*asking), "secondary\n");
    EXPECT_EQ(finishedOutput(*next), "open-settings 10\n");
}

} // namespace
} // namespace lumivane
