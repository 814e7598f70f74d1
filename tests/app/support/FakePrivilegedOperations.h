#pragma once

// Privileged operations that answer as the test says, and can be held until the test lets
// them finish.

#include "CancellationToken.h"
#include "PrivilegedOperations.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::testing {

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

    // Lets the operations held so far answer; later ones wait again while `hold` is set.
    void release() { std::exchange(gate, std::make_shared<CancellationToken>())->cancel(); }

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

} // namespace lumivane::testing
