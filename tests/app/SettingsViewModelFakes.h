#pragma once

// Stand-ins for the settings view model's collaborators: a service manager whose answer the
// test sets, privileged operations that answer as told (and can be held until released), and
// a port on 127.0.0.1 where nothing listens.

#include "CancellationToken.h"
#include "PrivilegedOperations.h"
#include "lumivane/ServiceControl.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <chrono>
#include <vector>

namespace lumivane::testing {

class FakeServiceControl final : public ServiceControl {
public:
    ServiceJobState state = ServiceJobState::stopped;
    mutable std::vector<qint64> probeTimes; // milliseconds on `clock`
    QElapsedTimer clock;

    FakeServiceControl() { clock.start(); }

    ServiceJobState probe() const override {
        probeTimes.push_back(clock.elapsed());
        return state;
    }
    std::expected<void, ServiceControlError> load(const std::filesystem::path&) const override { return {}; }
    std::expected<void, ServiceControlError> unload() const override { return {}; }
};

class FakePrivilegedOperations final : public PrivilegedOperations {
public:
    PrivilegedOperationResult result; // what every operation answers
    std::vector<std::string> calls;   // "install", "uninstall", "save"
    std::vector<ApiAuthConfig> savedConfigs;
    bool hold = false; // wait until the gate opens before answering
    // Shared, so that a held operation can be released after the fake has gone.
    std::shared_ptr<CancellationToken> gate = std::make_shared<CancellationToken>();

    QCoro::Task<PrivilegedOperationResult> installService() override { return answer("install"); }
    QCoro::Task<PrivilegedOperationResult> uninstallService() override { return answer("uninstall"); }
    QCoro::Task<PrivilegedOperationResult> saveApiAuth(ApiAuthConfig config) override {
        savedConfigs.push_back(config);
        return answer("save");
    }

private:
    QCoro::Task<PrivilegedOperationResult> answer(std::string call) {
        calls.push_back(std::move(call));
        const PrivilegedOperationResult outcome = result;
        if (hold) {
            const std::shared_ptr<CancellationToken> waitFor = gate;
            co_await waitFor->sleepFor(std::chrono::hours(1));
        }
        co_return outcome;
    }
};

// A port on 127.0.0.1 that refuses connections at once.
inline int closedLoopbackPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace lumivane::testing
