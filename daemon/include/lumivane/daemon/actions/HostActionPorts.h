#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumivane::daemon::actions {

struct HostActionSettings {
    // lvs-helper; empty: the one beside the daemon's own executable.
    std::filesystem::path helper;
    // Hears what fails where no request waits for it (a delayed power action).
    std::function<void(const std::string&)> log;
};

// The action ports of the machine the daemon runs on, with their backends: logind, UPower and
// lvs-helper run as the session's user on Linux; the console user, launchctl, shutdown and
// pmset on macOS. The daemon builds one before serving and keeps it until the end.
class HostActionPorts {
public:
    explicit HostActionPorts(HostActionSettings settings = {});
    HostActionPorts(const HostActionPorts&) = delete;
    HostActionPorts& operator=(const HostActionPorts&) = delete;
    ~HostActionPorts();

    ActionPorts ports();

    // The daemon's stop (SIGTERM): ends the keep-awake helper, whose holds go with it, and
    // withdraws a pending power action, so that a restarted daemon starts with neither.
    // Helpers still running end too. Safe to call more than once.
    void shutdown();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Where lvs-helper is installed: beside the running executable.
std::filesystem::path helperBesideExecutable();

} // namespace lumivane::daemon::actions
