#pragma once

// The settings view model and the logs view model over fakes: a service manager whose answer
// the test sets, a daemon port nobody listens on, privileged operations that answer as the
// test says (and can be held until the test lets them finish), and files in a temporary
// folder. The remote activity's channel and the pairing's certificate fingerprint lie in that
// folder too; the host's name and addresses are the test's.

#include "AppState.h"
#include "EventLoopWaiting.h"
#include "FileRevealer.h"
#include "TemporaryDirectory.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace lumivane::testing {

class SettableServiceControl final : public ServiceControl {
public:
    ServiceJobState probe() const override { return state; }
    std::expected<void, ServiceControlError> load(const std::filesystem::path&) const override { return {}; }
    std::expected<void, ServiceControlError> unload() const override { return {}; }

    ServiceJobState state = ServiceJobState::notInstalled;
};

// Each operation answers `result`; while `held` it first waits for release().
class ScriptedOperations final : public QObject, public PrivilegedOperations {
    Q_OBJECT

public:
    QCoro::Task<PrivilegedOperationResult> installService() override { return answer(); }
    QCoro::Task<PrivilegedOperationResult> uninstallService() override { return answer(); }
    QCoro::Task<PrivilegedOperationResult> saveApiAuth(ApiAuthConfig config) override {
        savedConfigs.push_back(config);
        return answer();
    }

    void release() { emit released(); }

    PrivilegedOperationResult result;
    bool held = false;
    std::vector<ApiAuthConfig> savedConfigs;

signals:
    void released();

private:
    QCoro::Task<PrivilegedOperationResult> answer() {
        if (held) {
            co_await qCoro(this, &ScriptedOperations::released);
        }
        co_return result;
    }
};

class RecordingRevealer final : public ui::FileRevealer {
public:
    QCoro::Task<bool> reveal(std::filesystem::path file) override {
        revealed.push_back(file);
        co_return succeeds;
    }
    std::vector<std::filesystem::path> revealed;
    bool succeeds = true;
};

class NoPresence final : public ApplicationPresence {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy newPolicy) override { policy = newPolicy; }
    ActivationPolicy policy = ActivationPolicy::accessory;
};

class NoWindows final : public SettingsWindowQuery {
public:
    bool hasVisibleSettingsWindow() const override { return false; }
};

// A port on 127.0.0.1 that refuses connections.
inline int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class UiFixture : public ::testing::Test {
protected:
    UiFixture() {
        auto operationsOwner = std::make_unique<ScriptedOperations>();
        operations = operationsOwner.get();
        auto settings = std::make_unique<SettingsViewModel>(
            ServiceMonitor(serviceControl), LocalAPIClient(closedPort(), std::chrono::milliseconds(500)),
            std::move(operationsOwner), settingsFile);
        auto logs = std::make_unique<LogsViewModel>(
            LogTailer(LogsViewModel::tailLength, [this] { return logFile; }), std::chrono::milliseconds(100));
        appState = std::make_unique<AppState>(
            ApplicationShell{.presence = std::make_shared<NoPresence>(),
                             .windows = std::make_shared<NoWindows>(),
                             .presentSettingsWindow =
                                 [this](int) {
                                     ++presentations;
                                 }},
            std::move(settings), std::move(logs),
            std::make_unique<RemoteActivity>(std::make_unique<LocalChannelClient>(
                localSocket, LocalChannelRetryTiming{.firstRetry = std::chrono::milliseconds(20)})),
            RemotePairing(RemotePairing::Sources{.hostName = [this] { return hostName; },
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
    QString hostName = "desk";
    QList<QHostAddress> hostAddresses{QHostAddress("192.168.1.20")};
    std::shared_ptr<SettableServiceControl> serviceControl = std::make_shared<SettableServiceControl>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    ScriptedOperations* operations = nullptr;
    int presentations = 0;
    std::unique_ptr<AppState> appState;
};

} // namespace lumivane::testing
