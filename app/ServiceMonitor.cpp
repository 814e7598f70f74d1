/*
 * Maps the service control's probe result one-to-one onto the application's DaemonState.
 */
#include "ServiceMonitor.h"

#include <utility>

namespace lumivane {

ServiceMonitor::ServiceMonitor(std::shared_ptr<const ServiceControl> serviceControl)
    : serviceControl_(std::move(serviceControl)) {}

DaemonState ServiceMonitor::currentState() const {
    switch (serviceControl_->probe()) {
    case ServiceJobState::notInstalled:
        return DaemonState::notInstalled;
    case ServiceJobState::stopped:
        return DaemonState::stopped;
    case ServiceJobState::running:
        return DaemonState::running;
    case ServiceJobState::restarting:
        return DaemonState::restarting;
    }
    // Reached only for a value outside the enumerators, which falls back to notInstalled.
    return DaemonState::notInstalled;
}

} // namespace lumivane
