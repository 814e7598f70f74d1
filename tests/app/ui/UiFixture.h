#pragma once

// The settings view model and the logs view model over fakes: a service manager whose answer
// the test sets, a daemon port nobody listens on, privileged operations that answer as the
// test says (and can be held until the test lets them finish), and files in a temporary
// folder. The remote activity's channel and the pairing's certificate fingerprint lie in that
// folder too; the host's name and addresses are the test's.

#include "AppState.h"
#include "EventLoopWaiting.h"
#include "FakePrivilegedOperations.h"
#include "FakeServiceControl.h"
#include "FakeShell.h"
#include "FreeLoopbackPort.h"
#include "RecordingRevealer.h"
#include "TemporaryDirectory.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace lumivane::testing {

class UiFixture : public ::testing::Test {
protected:
    UiFixture() {
        auto operationsOwner = std::make_unique<FakePrivilegedOperations>();
        operations = operationsOwner.get();
        auto settings = std::make_unique<SettingsViewModel>(
            ServiceMonitor(serviceControl),
            LocalAPIClient(freeLoopbackPort(), std::chrono::milliseconds(500)), std::move(operationsOwner),
            settingsFile);
        auto logs = std::make_unique<LogsViewModel>(
            LogTailer(LogsViewModel::tailLength, [this] { return logFile; }), std::chrono::milliseconds(100));
        appState = std::make_unique<AppState>(
            ApplicationShell{.presence = std::make_shared<FakePresence>(ActivationPolicy::accessory),
                             .windows = std::make_shared<FakeWindows>(),
                             .presentSettingsWindow =
                                 [this](int) {
                                     ++presentations;
                                 }},
            std::move(settings), std::move(logs),
            std::make_unique<RemoteActivity>(std::make_unique<LocalChannelClient>(
                localSocket, LocalChannelRetryTiming{.firstRetry = std::chrono::milliseconds(20)})),
            RemotePairing(RemotePairing::Sources{.localName = [this] { return localName; },
                                                 .addresses = [this] { return hostAddresses; },
                                                 .fingerprintFile = fingerprintFile,
                                                 .port = AppConstants::tlsPort}));
    }

    SettingsViewModel& settings() { return appState->settingsViewModel(); }

    // The daemon as the service manager reports it, probed once.
    void probeDaemonAs(ServiceJobState state) {
        serviceControl->state = state;
        awaitTask(settings().refreshStatus());
    }

    TemporaryDirectory directory;
    std::filesystem::path settingsFile = directory.path() / "user-settings.json";
    std::filesystem::path logFile = directory.path() / "worker.log";
    std::filesystem::path localSocket = directory.path() / "local.sock";
    std::filesystem::path fingerprintFile = directory.path() / "tls-fingerprint.txt";
    // What the machine is published under over mDNS; empty while nothing publishes it.
    QString localName = "desk.local";
    QList<QHostAddress> hostAddresses{QHostAddress("192.168.1.20")};
    std::shared_ptr<FakeServiceControl> serviceControl =
        std::make_shared<FakeServiceControl>(ServiceJobState::notInstalled);
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    FakePrivilegedOperations* operations = nullptr;
    int presentations = 0;
    std::unique_ptr<AppState> appState;
};

} // namespace lumivane::testing
