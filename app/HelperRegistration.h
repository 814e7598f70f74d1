#pragma once

#include "AdministratorRunner.h"

#include <QCoro/QCoroTask>
#include <filesystem>
#include <memory>
#include <string>

namespace lumivane {

// What the platform's service manager says about the privileged helper; the values are those
// of the macOS service manager.
enum class HelperRegistrationStatus : int {
    notRegistered = 0,
    enabled = 1,          // the helper may be used
    requiresApproval = 2, // registered, waiting for the user to allow it
    notFound = 3,         // the application bundle does not carry the helper
};

// The helper's registration with the service manager. The registration outlives the
// application; the client only ever moves it forward.
//
// A macOS backend reads `SMAppService daemonServiceWithPlistName:` for the helper's property
// list and registers it with `registerAndReturnError:`. It needs the Apple SDK and is not
// built here; the factory gives macOS a registration that reports notFound, so every
// operation takes the administrator path there.
class HelperRegistration {
public:
    virtual ~HelperRegistration() = default;
    virtual QCoro::Task<HelperRegistrationStatus> status() = 0;
    // Registers the helper; false when that was refused or failed. The status may still not be
    // enabled afterwards (approval pending).
    virtual QCoro::Task<bool> registerService() = 0;
    // Where registering needs the administrator's password (Linux), the root command line that
    // registers; empty where the service manager registers on its own (macOS). An operation
    // that finds the helper unregistered runs it in its own administrator prompt instead of
    // calling registerService(), so that one operation asks the user once.
    virtual std::string registrationCommandLine() const { return {}; }
};

// The host's registration for the helper that `appBundle` carries; `runner` asks for the
// administrator's password where registering needs it.
std::shared_ptr<HelperRegistration> makeHostHelperRegistration(const std::filesystem::path& appBundle,
                                                               std::shared_ptr<AdministratorRunner> runner);

} // namespace lumivane
