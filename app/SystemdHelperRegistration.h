#pragma once

#include "HelperRegistration.h"
#include "lumivane/Constants.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// Where the application bundle carries the privileged helper for systemd: the executable in
// its own folder of the resources, the socket and service units and the polkit policy beside
// the administrator scripts.
namespace HelperBundleItems {
inline constexpr std::string_view helperExecutable =
    "Contents/Resources/PrivilegedHelper/lvs-privileged-helper";
inline constexpr std::string_view resourcesDirectory = "Contents/Resources";
} // namespace HelperBundleItems

// The helper as a socket-activated systemd service. It counts as enabled when its socket unit
// is installed and enabled, and the copy of the helper in the layout's helper folder, when
// there is one, is this bundle's (a package's helper runs from the installed bundle itself and
// has no copy there). Registering puts, with one administrator prompt, a root-owned copy
// of the helper executable into the layout's helper folder (a root service must never run a
// file its user can change), installs the units and the polkit policy from the bundle, and
// enables and starts the socket. A bundle that lacks any of these makes the helper not found.
class SystemdHelperRegistration final : public HelperRegistration {
public:
    SystemdHelperRegistration(
        std::filesystem::path appBundle, std::shared_ptr<AdministratorRunner> runner,
        const PlatformLayout& layout = linuxLayout,
        std::filesystem::path systemctl = std::filesystem::path(linuxLayout.serviceControlTool),
        std::filesystem::path install = "/usr/bin/install");

    QCoro::Task<HelperRegistrationStatus> status() override;
    QCoro::Task<bool> registerService() override;

    // What the bundle must carry, in the order they are checked.
    std::vector<std::filesystem::path> bundleItems() const;
    bool bundleCarriesHelper() const;
    // The one command line that registering runs as root. It also ends a running helper, so
    // that the next request is served by the new copy.
    std::string registrationCommandLine() const override;

private:
    std::filesystem::path installedHelper() const;
    // The helper folder holds a copy that differs from this bundle's helper.
    bool installedHelperIsOutdated() const;

    std::filesystem::path appBundle_;
    std::shared_ptr<AdministratorRunner> runner_;
    const PlatformLayout& layout_;
    std::filesystem::path systemctl_;
    std::filesystem::path install_;
};

} // namespace lumivane
