#include "lumivane/privileged/PrivilegedHelper.h"

#include "lumivane/privileged/FileSteps.h"
#include "lumivane/support/AtomicFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::privileged {

namespace {

// Read by the service manager, changed by root alone.
constexpr mode_t serviceDefinitionMode = 0644;

HelperError fromServiceControl(const ServiceControlError& error) {
    switch (error.kind) {
    case ServiceControlError::Kind::couldNotStart:
        return HelperError::posix(error.startError);
    case ServiceControlError::Kind::failed:
        break;
    }
    return HelperError::helper(HelperErrorCode::serviceControlFailed, error.message);
}

// Runs an operation and turns its outcome into the reply; anything it throws becomes the
// operation's catch-all error.
template <typename Operation> HelperReply reply(std::int64_t catchAllCode, Operation&& operation) {
    try {
        if (auto done = operation(); !done) {
            return std::move(done.error());
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        return HelperError::helper(catchAllCode, error.what());
    }
}

} // namespace

PrivilegedHelper::PrivilegedHelper(HelperLocations locations,
                                   std::shared_ptr<const ServiceControl> serviceControl)
    : locations_(std::move(locations)), serviceControl_(std::move(serviceControl)) {}

HelperReply PrivilegedHelper::installService(const std::string& appBundlePath) {
    return reply(HelperErrorCode::installFailed, [&] { return install(appBundlePath); });
}

HelperReply PrivilegedHelper::uninstallService() {
    return reply(HelperErrorCode::uninstallFailed, [&] { return uninstall(); });
}

HelperReply PrivilegedHelper::saveApiAuth(const std::string& jsonData) {
    return reply(HelperErrorCode::saveApiAuthFailed, [&] { return save(jsonData); });
}

PrivilegedHelper::Result PrivilegedHelper::unloadIfLoaded() const {
    if (serviceControl_->probe() == ServiceJobState::notInstalled) {
        return {};
    }
    if (auto unloaded = serviceControl_->unload(); !unloaded) {
        return std::unexpected(fromServiceControl(unloaded.error()));
    }
    return {};
}

PrivilegedHelper::Result PrivilegedHelper::install(const std::filesystem::path& appBundle) const {
    // A relative path would be looked up from wherever the helper happens to run.
    if (!appBundle.is_absolute()) {
        return std::unexpected(
            HelperError::helper(HelperErrorCode::installFailed,
                                "The application bundle path must be absolute: " + appBundle.string()));
    }
    const auto serverBinaries = HelperLocations::serverBinariesDirectory(appBundle);
    const auto items = locations_.serverItems();
    // Everything is checked before anything changes.
    for (const auto& item : items) {
        if (!FileSteps::exists(serverBinaries / item.source)) {
            return std::unexpected(
                HelperError::helper(HelperErrorCode::missingBundledResource,
                                    "Missing bundled resource: " + item.source.filename().string()));
        }
    }
    // The bundle is the user's: it is read below one descriptor of its ServerBinaries, and only
    // what can be installed as it is passes.
    auto bundleTree = FolderTree::open(serverBinaries);
    if (!bundleTree) {
        return std::unexpected(bundleTree.error());
    }
    for (const auto& item : items) {
        if (auto installable = item.isServiceDefinition ? bundleTree->checkFile(item.source)
                                                        : bundleTree->checkItem(item.source);
            !installable) {
            return installable;
        }
    }
    if (auto done = FileSteps::createDirectory(locations_.sharedLibraryParentDirectory()); !done) {
        return done;
    }
    // The old job goes before any of its files does, so it never runs from a half-replaced folder.
    if (auto done = unloadIfLoaded(); !done) {
        return done;
    }
    if (auto done = FileSteps::removeIfPresent(locations_.installDirectory); !done) {
        return done;
    }
    if (auto done = FileSteps::createDirectory(locations_.sharedLibraryParentDirectory()); !done) {
        return done;
    }
    for (const auto& item : items) {
        if (item.isServiceDefinition) {
            continue;
        }
        if (auto done = FileSteps::copyReplacing(*bundleTree, item.source, item.destination); !done) {
            return done;
        }
    }
    if (auto done = checkInstalledLinks(items); !done) {
        return done;
    }
    for (const auto& directory : {locations_.logsDirectory, locations_.dataDirectory}) {
        if (auto done = FileSteps::createOrRepairDirectory(directory); !done) {
            return done;
        }
    }
    for (const auto& item : items) {
        if (!item.isServiceDefinition) {
            continue;
        }
        if (auto done = FileSteps::removeIfPresent(item.destination); !done) {
            return done;
        }
        if (auto done = bundleTree->copyFile(item.source, item.destination, serviceDefinitionMode,
                                             Ownership::ofThisProcess());
            !done) {
            return done;
        }
    }
    // Loaded only once every file is in place.
    if (auto loaded = serviceControl_->load(locations_.installedServiceDefinition()); !loaded) {
        return std::unexpected(fromServiceControl(loaded.error()));
    }
    return {};
}

PrivilegedHelper::Result PrivilegedHelper::checkInstalledLinks(const std::vector<ServerItem>& items) const {
    // The links were checked in the bundle, but its owner could have changed the bundle while
    // it was copied. What counts is where they lead now that they are in a folder only root
    // can change: a link that leads out takes the whole installation with it.
    auto installed = FolderTree::open(locations_.installDirectory);
    if (!installed) {
        return std::unexpected(installed.error());
    }
    for (const auto& item : items) {
        if (item.isServiceDefinition) {
            continue;
        }
        // Every item but the service definition lies at the same place below the installation
        // folder as below ServerBinaries.
        if (auto inside = installed->checkItem(item.source); !inside) {
            if (auto removed = FileSteps::removeIfPresent(locations_.installDirectory); !removed) {
                return removed;
            }
            return inside;
        }
    }
    return {};
}

PrivilegedHelper::Result PrivilegedHelper::uninstall() const {
    if (auto done = unloadIfLoaded(); !done) {
        return done;
    }
    if (auto done = FileSteps::removeIfPresent(locations_.installedServiceDefinition()); !done) {
        return done;
    }
    return FileSteps::removeIfPresent(locations_.installDirectory);
}

PrivilegedHelper::Result PrivilegedHelper::save(const std::string& jsonData) const {
    const auto file = locations_.apiAuthFile();
    if (auto done = FileSteps::createDirectory(locations_.dataDirectory); !done) {
        return done;
    }
    // Readable by root alone from the moment it exists: the daemon, its only reader, runs as
    // root, and the hash must not be open to offline guessing by other users.
    if (auto written = support::writeFileAtomically(file, jsonData, 0600); !written) {
        return std::unexpected(HelperError::posix(written.error(), file.string()));
    }
    // A set-group-ID folder would hand the file its group; root's own group it is.
    if (::lchown(file.c_str(), 0, 0) != 0) {
        return std::unexpected(HelperError::posix({errno, std::system_category()}, file.string()));
    }
    return {};
}

} // namespace lumivane::privileged
