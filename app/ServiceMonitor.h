#pragma once

#include "DaemonState.h"
#include "lumivane/ServiceControl.h"

#include <memory>

namespace lumivane {

// Asks the service manager, not the daemon, whether the daemon's job is installed and
// running. Holds no state of its own: every call starts a new probe, which blocks the
// calling thread until the tool has exited (the tool's pipes are drained while waiting, so
// a tool that writes a lot cannot make it hang).
class ServiceMonitor {
public:
    // The host's service manager (launchd on macOS, systemd on Linux) unless another is given.
    explicit ServiceMonitor(std::shared_ptr<const ServiceControl> serviceControl = makeHostServiceControl());

    // Never fails: a tool that cannot run or an answer that cannot be read is notInstalled.
    DaemonState currentState() const;

private:
    std::shared_ptr<const ServiceControl> serviceControl_;
};

} // namespace lumivane
