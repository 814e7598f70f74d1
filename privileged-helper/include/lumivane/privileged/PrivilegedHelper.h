#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/ServiceControl.h"
#include "lumivane/privileged/FolderTree.h"
#include "lumivane/privileged/HelperLocations.h"

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::privileged {

// The three operations of the helper, run as root: place the daemon's files and load its
// job, take them away again, and store api-auth.json. It keeps no state between calls:
// every operation starts from the file system and the service manager as it finds them.
// An install is all or nothing: the new installation folder and service definitions are put
// together beside the old ones, judged there, and only then take their places, each in one
// rename; any failure before that removes them and leaves the old installation as it was.
//
// Nothing it installs can be changed by a user afterwards: every item belongs to root, files
// keep at most mode 0755 of their source's, folders are 0755, the daemon's service definition
// 0644, and the log and data folders get that owner and mode back if they had others. A
// bundle whose links lead out of it, or that holds anything but files, folders and links, is
// refused before anything changes.
//
// Where the distribution package ships the daemon (HelperLocations::daemonIsPackaged), its
// units already run the package's binaries, which only root can change: an install then copies
// nothing, removes what an earlier install copied, and enables the package's units; an
// uninstall disables them and leaves the package's files to the package.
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
    Result installPackaged() const;
    Result uninstall() const;
    // Removes the copied installation folder and service definitions, where there are any.
    Result removeCopiedInstallation() const;
    Result save(const std::string& jsonData) const;
    // Stops and unloads the daemon's job when the service manager knows it; true when it did.
    std::expected<bool, HelperError> unloadIfLoaded() const;

    // A new installation folder and service definitions beside the old ones; whatever of
    // them is still there when it goes is removed.
    class StagedInstallation {
    public:
        // A staged definition and the place it is installed to.
        struct Definition {
            std::filesystem::path staged;
            std::filesystem::path destination;
        };
        explicit StagedInstallation(std::filesystem::path folder) : folder_(std::move(folder)) {}
        StagedInstallation(StagedInstallation&& other) noexcept
            : folder_(std::exchange(other.folder_, {})), definitions_(std::exchange(other.definitions_, {})) {
        }
        StagedInstallation& operator=(StagedInstallation&&) = delete;
        ~StagedInstallation();
        const std::filesystem::path& folder() const { return folder_; }
        const std::vector<Definition>& definitions() const { return definitions_; }
        const Definition& addDefinition(const std::filesystem::path& destination);

    private:
        std::filesystem::path folder_;
        std::vector<Definition> definitions_;
    };
    // Copies every item of the bundle into a new staged installation and judges the copy
    // where only root can change it.
    std::expected<StagedInstallation, HelperError> stage(const FolderTree& bundleTree,
                                                         const std::vector<ServerItem>& items) const;
    // The staged folder and definitions take the old ones' places; all or none do.
    Result putInPlace(StagedInstallation& staged) const;

    HelperLocations locations_;
    std::shared_ptr<const ServiceControl> serviceControl_;
};

} // namespace lumivane::privileged
