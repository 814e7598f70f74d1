#pragma once

#include "APIHealth.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <chrono>

namespace lumivane {

// Asks the daemon itself, over the loopback interface, whether its HTTP API answers and
// which version it runs: GET /info/status, then, after a good status, GET /info/version.
// Each request has its own timeout. Runs on the main thread and suspends while a request
// is in flight; any number of probes may run at the same time.
class LocalAPIClient {
    Q_DECLARE_TR_FUNCTIONS(LocalAPIClient)

public:
    LocalAPIClient(int port, std::chrono::duration<double> timeout);

    int port() const { return port_; }
    std::chrono::duration<double> timeout() const { return timeout_; }

    // Never fails: every failure is folded into the record. The probe copies what it needs
    // before it first suspends, so the client may go away while the probe runs.
    QCoro::Task<APIHealth> health() const;

private:
    int port_;
    std::chrono::duration<double> timeout_;
};

} // namespace lumivane
