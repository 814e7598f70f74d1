#pragma once

// A registration whose answers the test sets, and the pieces to build a helper client around
// it without touching the system.

#include "AdminShellInstaller.h"
#include "HelperRegistration.h"
#include "RecordingAdministratorRunner.h"
#include "TemporaryDirectory.h"

#include <memory>

namespace lumivane::testing {

class FakeHelperRegistration final : public HelperRegistration {
public:
    HelperRegistrationStatus before = HelperRegistrationStatus::enabled;
    HelperRegistrationStatus afterRegistering = HelperRegistrationStatus::enabled;
    bool registrationSucceeds = true;
    // Non-empty: registering needs the administrator, with this command line.
    std::string registrationAsRoot;

    int statusReads = 0;
    int registrations = 0;

    QCoro::Task<HelperRegistrationStatus> status() override {
        ++statusReads;
        co_return registered_ ? afterRegistering : before;
    }

    QCoro::Task<bool> registerService() override {
        ++registrations;
        registered_ = registered_ || registrationSucceeds;
        co_return registrationSucceeds;
    }

    std::string registrationCommandLine() const override { return registrationAsRoot; }

private:
    bool registered_ = false;
};

// A bundle whose two administrator scripts exist and may be run.
inline void writeAdministratorScripts(const std::filesystem::path& bundle) {
    std::filesystem::create_directories(bundle / "Contents/Resources");
    for (const auto name :
         {AdminShellInstaller::installScriptName, AdminShellInstaller::uninstallScriptName}) {
        const auto script = bundle / "Contents/Resources" / std::string(name);
        writeFile(script, "#!/bin/bash\nexit 0\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
}

} // namespace lumivane::testing
