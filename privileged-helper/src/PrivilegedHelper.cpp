#include "lumivane/privileged/PrivilegedHelper.h"

#include "lumivane/privileged/FileSteps.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/SystemAccounts.h"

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

PrivilegedHelper::StagedInstallation::~StagedInstallation() {
    // Whatever is left here is the new installation that did not take its place, or the old
    // one it replaced.
    if (!folder_.empty()) {
        static_cast<void>(FileSteps::removeIfPresent(folder_));
    }
    for (const auto& definition : definitions_) {
        static_cast<void>(FileSteps::removeIfPresent(definition.staged));
    }
}

const PrivilegedHelper::StagedInstallation::Definition&
PrivilegedHelper::StagedInstallation::addDefinition(const std::filesystem::path& destination) {
    return definitions_.emplace_back(FileSteps::stagedFileBeside(destination, folder_), destination);
}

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

std::expected<bool, HelperError> PrivilegedHelper::unloadIfLoaded() const {
    // The package's units are always there: disabled, they still count as not installed, yet
    // one of their sockets may be left enabled by a start that failed.
    if (!locations_.daemonIsPackaged() && serviceControl_->probe() == ServiceJobState::notInstalled) {
        return false;
    }
    if (auto unloaded = serviceControl_->unload(); !unloaded) {
        return std::unexpected(fromServiceControl(unloaded.error()));
    }
    return true;
}

PrivilegedHelper::Result PrivilegedHelper::install(const std::filesystem::path& appBundle) const {
    // A relative path would be looked up from wherever the helper happens to run.
    if (!appBundle.is_absolute()) {
        return std::unexpected(
            HelperError::helper(HelperErrorCode::installFailed,
                                "The application bundle path must be absolute: " + appBundle.string()));
    }
    if (locations_.daemonIsPackaged()) {
        return installPackaged();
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
    if (auto done = FileSteps::createDirectory(locations_.installDirectory.parent_path()); !done) {
        return done;
    }
    // The new installation is put together and judged beside the old one, which stays as it
    // is until the new one takes its place in one rename: a copy that fails, or a bundle its
    // owner changed while it was copied, leaves nothing of the user's behind.
    auto staged = stage(*bundleTree, items);
    if (!staged) {
        return std::unexpected(staged.error());
    }
    for (const auto& directory : {locations_.logsDirectory, locations_.dataDirectory}) {
        if (auto done = FileSteps::createOrRepairDirectory(directory); !done) {
            return done;
        }
    }
    // The old job goes before its files do, so it never runs from a folder being replaced.
    const auto unloaded = unloadIfLoaded();
    if (!unloaded) {
        return std::unexpected(unloaded.error());
    }
    if (auto placed = putInPlace(*staged); !placed) {
        // The old files are all still there: their job runs again as it did.
        if (*unloaded) {
            static_cast<void>(serviceControl_->load(locations_.installedServiceDefinition()));
        }
        return placed;
    }
    // Loaded only once every file is in place.
    if (auto loaded = serviceControl_->load(locations_.installedServiceDefinition()); !loaded) {
        return std::unexpected(fromServiceControl(loaded.error()));
    }
    return {};
}

std::expected<PrivilegedHelper::StagedInstallation, HelperError>
PrivilegedHelper::stage(const FolderTree& bundleTree, const std::vector<ServerItem>& items) const {
    auto folder = FileSteps::createStagingFolder(locations_.installDirectory);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    StagedInstallation staged(*folder);
    const Ownership owner = Ownership::ofThisProcess();
    if (auto done = FileSteps::createDirectory(staged.folder() / locations_.sharedLibraryItem.parent_path());
        !done) {
        return std::unexpected(done.error());
    }
    // Every item but the service definitions lies at the same place below the installation
    // folder as below ServerBinaries.
    for (const auto& item : items) {
        auto done = item.isServiceDefinition
                        ? bundleTree.copyFile(item.source, staged.addDefinition(item.destination).staged,
                                              serviceDefinitionMode, owner)
                        : FileSteps::copyReplacing(bundleTree, item.source, staged.folder() / item.source);
        if (!done) {
            return std::unexpected(done.error());
        }
    }
    if (auto done = FileSteps::createOrRepairDirectory(staged.folder()); !done) {
        return std::unexpected(done.error());
    }
    // The links were checked in the bundle, but its owner could have changed the bundle while
    // it was copied. What counts is the staged copy, which only root can change: every item
    // there, its owner, its modes and where its links lead.
    auto stagedTree = FolderTree::open(staged.folder());
    if (!stagedTree) {
        return std::unexpected(stagedTree.error());
    }
    for (const auto& item : items) {
        if (item.isServiceDefinition) {
            continue;
        }
        if (auto checked = stagedTree->checkInstalled(item.source, owner); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto definitionFolder = FolderTree::open(locations_.serviceDefinitionsDirectory);
    if (!definitionFolder) {
        return std::unexpected(definitionFolder.error());
    }
    for (const auto& definition : staged.definitions()) {
        if (auto checked = definitionFolder->checkInstalled(definition.staged.filename(), owner); !checked) {
            return std::unexpected(checked.error());
        }
    }
    return staged;
}

PrivilegedHelper::Result PrivilegedHelper::putInPlace(StagedInstallation& stagedInstallation) const {
    // What took its place so far; where it replaced something, the old item is now at the
    // staged name.
    struct Placed {
        std::filesystem::path staged;
        std::filesystem::path destination;
        bool replacedOld;
    };
    std::vector<Placed> placed;
    auto undo = [&] {
        for (auto each = placed.rbegin(); each != placed.rend(); ++each) {
            static_cast<void>(each->replacedOld ? FileSteps::swapInto(each->staged, each->destination)
                                                : FileSteps::swapInto(each->destination, each->staged));
        }
    };
    auto place = [&](const std::filesystem::path& staged, const std::filesystem::path& destination) {
        auto swapped = FileSteps::swapInto(staged, destination);
        if (swapped) {
            placed.push_back({staged, destination, *swapped});
        }
        return swapped;
    };
    // All or none: whatever took its place goes back, last first, when one fails.
    if (auto swapped = place(stagedInstallation.folder(), locations_.installDirectory); !swapped) {
        return std::unexpected(swapped.error());
    }
    for (const auto& definition : stagedInstallation.definitions()) {
        if (auto swapped = place(definition.staged, definition.destination); !swapped) {
            undo();
            return std::unexpected(swapped.error());
        }
    }
    return {};
}

PrivilegedHelper::Result PrivilegedHelper::installPackaged() const {
    for (const auto& directory : {locations_.logsDirectory, locations_.dataDirectory}) {
        if (auto done = FileSteps::createOrRepairDirectory(directory); !done) {
            return done;
        }
    }
    // A job loaded from an earlier install's copy stops before its files go; the package's own
    // job stops too, and starts again below as a fresh install's would.
    if (auto unloaded = unloadIfLoaded(); !unloaded) {
        return std::unexpected(unloaded.error());
    }
    if (auto removed = removeCopiedInstallation(); !removed) {
        return removed;
    }
    if (auto loaded = serviceControl_->load(locations_.installedServiceDefinition()); !loaded) {
        // Nothing stays enabled of a daemon that did not start: a socket left listening would
        // start it later, and the application would show it as not installed all the same.
        static_cast<void>(serviceControl_->unload());
        return std::unexpected(fromServiceControl(loaded.error()));
    }
    return {};
}

PrivilegedHelper::Result PrivilegedHelper::uninstall() const {
    if (auto unloaded = unloadIfLoaded(); !unloaded) {
        return std::unexpected(unloaded.error());
    }
    return removeCopiedInstallation();
}

PrivilegedHelper::Result PrivilegedHelper::removeCopiedInstallation() const {
    // A mask (a link to /dev/null) in the definition's place goes too, as any file there would.
    for (const auto& definition : locations_.installedServiceDefinitions()) {
        if (auto done = FileSteps::removeIfPresent(definition); !done) {
            return done;
        }
    }
    return FileSteps::removeIfPresent(locations_.installDirectory);
}

PrivilegedHelper::Result PrivilegedHelper::save(const std::string& jsonData) const {
    const auto file = locations_.apiAuthFile();
    if (auto done = FileSteps::createDirectory(locations_.dataDirectory); !done) {
        return done;
    }
    // The hash must not be open to offline guessing by other users: root's file, readable
    // besides only by the group of the daemon's network part where it runs as a user of its
    // own (it must not be able to change it), from the moment it exists.
    std::optional<gid_t> readers;
    if (!locations_.daemonNetworkAccount.empty()) {
        const auto group = support::groupNamed(locations_.daemonNetworkAccount);
        if (!group) {
            return std::unexpected(
                HelperError::posix(group.error(), "group " + locations_.daemonNetworkAccount));
        }
        readers = *group;
    }
    if (auto written = support::writeFileAtomically(file, jsonData, readers ? 0640 : 0600); !written) {
        return std::unexpected(HelperError::posix(written.error(), file.string()));
    }
    // A set-group-ID folder would hand the file its group; root's own it is, or the readers'.
    if (::lchown(file.c_str(), 0, readers.value_or(0)) != 0) {
        return std::unexpected(HelperError::posix({errno, std::system_category()}, file.string()));
    }
    return {};
}

} // namespace lumivane::privileged
