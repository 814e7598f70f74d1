#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/ServiceControl.h"
#include "lumivane/privileged/HelperLocations.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace lumivane::privileged {

// The three operations of the helper, run as root: place the daemon's files and load its
// job, take them away again, and store api-auth.json. It keeps no state between calls:
// every operation starts from the file system and the service manager as it finds them.
// Nothing is rolled back; a failure leaves every earlier step done.
//
// Nothing it installs can be changed by a user afterwards: every item belongs to root, files
// keep at most mode 0755 of their source's, folders are 0755, the daemon's service definition
// 0644, and the log and data folders get that owner and mode back if they had others. A
// bundle whose links lead out of it, or that holds anything but files, folders and links, is
// refused before anything changes.
class PrivilegedHelper final : public HelperProtocol {
public:
    explicit PrivilegedHelper(
        HelperLocations locations = HelperLocations::forLayout(),
        std::shared_ptr<const ServiceControl> serviceControl = makeHostServiceControl());

    HelperReply installService(const std::string& appBundlePath) override;
    HelperReply uninstallService() override;
    HelperReply saveApiAuth(const std::string& jsonData) override;

private:
    using Result = std::expected<void, HelperError>;

    Result install(const std::filesystem::path& appBundle) const;
    Result uninstall() const;
    Result save(const std::string& jsonData) const;
    // Stops and unloads the daemon's job when the service manager knows it.
    Result unloadIfLoaded() const;
    // Judges the links of the copied items again where they now lie.
    Result checkInstalledLinks(const std::vector<ServerItem>& items) const;

    HelperLocations locations_;
    std::shared_ptr<const ServiceControl> serviceControl_;
};

} // namespace lumivane::privileged
