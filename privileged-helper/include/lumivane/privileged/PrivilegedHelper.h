#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/ServiceControl.h"
#include "lumivane/privileged/HelperLocations.h"

#include <expected>
#include <memory>
#include <string>

namespace lumivane::privileged {

// The three operations of the helper, run as root: place the daemon's files and load its
// job, take them away again, and store api-auth.json. It keeps no state between calls:
// every operation starts from the file system and the service manager as it finds them.
// Nothing is rolled back; a failure leaves every earlier step done.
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

    HelperLocations locations_;
    std::shared_ptr<const ServiceControl> serviceControl_;
};

} // namespace lumivane::privileged
