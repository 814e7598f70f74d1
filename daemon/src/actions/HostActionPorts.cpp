// The host's action backends. The one place that picks a platform for them.
#include "lumivane/daemon/actions/HostActionPorts.h"

#include "lumivane/Constants.h"
#include "lumivane/daemon/actions/CachedBatterySource.h"
#include "lumivane/daemon/actions/HelperKeepAwake.h"
#include "lumivane/daemon/actions/HelperSessionActions.h"
#include "lumivane/daemon/actions/ScheduledPowerControl.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"

#if defined(__APPLE__)
#include "lumivane/daemon/macos/ConsoleUserSessionSource.h"
#include "lumivane/daemon/macos/LaunchctlSessionLauncher.h"
#include "lumivane/daemon/macos/PmsetBatteryReader.h"
#include "lumivane/daemon/macos/PmsetPowerBackend.h"

#include <mach-o/dyld.h>
#else
#include "lumivane/daemon/linux/LogindPowerBackend.h"
#include "lumivane/daemon/linux/LogindSessionSource.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"
#include "lumivane/daemon/linux/UPowerBatteryReader.h"
#endif

namespace lumivane::daemon::actions {

namespace {

#if defined(__APPLE__)
using HostSessionSource = ConsoleUserSessionSource;
using HostLauncher = LaunchctlSessionLauncher;
using HostPowerBackend = PmsetPowerBackend;
using HostBatteryReader = PmsetBatteryReader;
#else
using HostSessionSource = LogindSessionSource;
using HostLauncher = SwitchUserLauncher;
using HostPowerBackend = LogindPowerBackend;
using HostBatteryReader = UPowerBatteryReader;
#endif

} // namespace

// Finds the helper in the same directory as the running executable. On macOS the first call only
// reports the needed size, and the second fills the buffer; c_str() ends the path at the first
// NUL, so padding in the buffer is left out. Elsewhere /proc/self/exe is read as a link; if that
// fails, executable is empty and only the helper's bare name is returned.
std::filesystem::path helperBesideExecutable() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    _NSGetExecutablePath(path.data(), &size);
    const std::filesystem::path executable = std::filesystem::weakly_canonical(path.c_str());
#else
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
    return executable.parent_path() / LaunchdIdentifiers::helperBinaryName;
}

// Declared in the order they depend on each other, so that they go in the reverse one: the
// users of the spawner before it, the keep-awake before the runner it uses.
struct HostActionPorts::Parts {
    // An empty helper setting means the helper beside the executable. Members are built in
    // declaration order, not in the order of this list, so each reference taken here points at a
    // member that already exists.
    explicit Parts(const HostActionSettings& settings)
        : runner(sessions, launcher, spawner,
                 settings.helper.empty() ? helperBesideExecutable() : settings.helper),
          sessionActions(runner), keepAwake(runner), power(powerBackend, sessionActions, settings.log),
          battery(batteryReader) {}

    support::ProcessSpawner spawner;
    HostSessionSource sessions;
    HostLauncher launcher;
    SessionHelperRunner runner;
    HelperSessionActions sessionActions;
    HelperKeepAwake keepAwake;
    HostPowerBackend powerBackend;
    ScheduledPowerControl power;
    HostBatteryReader batteryReader;
    CachedBatterySource battery;
};

// Parts lives on the heap, so the references that ports() hands out point into it and not into
// this object.
HostActionPorts::HostActionPorts(HostActionSettings settings) : parts_(std::make_unique<Parts>(settings)) {}

// ScheduledPowerControl::shutdown returns at once on a second call, so an earlier explicit
// shutdown() does not withdraw anything twice.
HostActionPorts::~HostActionPorts() {
    shutdown();
}

// These are references into Parts and are valid only while this object lives.
ActionPorts HostActionPorts::ports() {
    return {parts_->sessionActions, parts_->keepAwake, parts_->power, parts_->battery};
}

// Stops without destroying anything; afterwards the power control refuses new requests with a
// serviceUnavailable error.
void HostActionPorts::shutdown() {
    parts_->keepAwake.shutdown();
    parts_->power.shutdown();
}

} // namespace lumivane::daemon::actions
