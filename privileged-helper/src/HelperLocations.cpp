/*
 * Turns a PlatformLayout into owned paths and names for the helper's install, service-definition,
 * log and data locations, then derives concrete file paths from them. forLayout builds the value,
 * and underRoot can re-base its directories under another root. The remaining const methods only
 * join fields, so calling them after underRoot yields re-based paths. installedServiceDefinitions
 * and serverItems list the same definition files in the same order: the main service definition,
 * then socket definitions, then companion definitions.
 */
#include "lumivane/privileged/HelperLocations.h"

namespace lumivane::privileged {

// Copies each layout field into an owned string or container; the layout's appSupportDirectory
// becomes dataDirectory.
HelperLocations HelperLocations::forLayout(const PlatformLayout& layout) {
    return HelperLocations{
        .installDirectory = std::string(layout.installDirectory),
        .serviceDefinitionsDirectory = std::string(layout.serviceDefinitionsDirectory),
        .packagedServiceDefinitionsDirectory = std::string(layout.packagedServiceDefinitionsDirectory),
        .daemonServiceDefinitionName = std::string(layout.daemonServiceDefinitionName),
        .daemonSocketDefinitionNames = {layout.daemonSocketDefinitionNames.begin(),
                                        layout.daemonSocketDefinitionNames.end()},
        .daemonCompanionDefinitionNames = {layout.daemonCompanionDefinitionNames.begin(),
                                           layout.daemonCompanionDefinitionNames.end()},
        .daemonActionsBinaryItem = std::string(layout.daemonActionsBinaryItem),
        .daemonNetworkAccount = std::string(layout.daemonNetworkAccount),
        .sharedLibraryItem = std::string(layout.sharedLibraryItem),
        .shipsMediaRemoteAdapter = layout.shipsMediaRemoteAdapter,
        .logsDirectory = std::string(layout.logsDirectory),
        .dataDirectory = std::string(layout.appSupportDirectory),
    };
}

// relative_path drops the root directory, so with root "/tmp/r" an install directory "/opt/x"
// becomes "/tmp/r/opt/x", and a relative path is simply appended. Only the five directories move;
// item and definition names stay relative to them.
HelperLocations HelperLocations::underRoot(const std::filesystem::path& root) const {
    auto moved = [&](const std::filesystem::path& path) {
        return root / path.relative_path();
    };
    HelperLocations result = *this;
    result.installDirectory = moved(installDirectory);
    result.serviceDefinitionsDirectory = moved(serviceDefinitionsDirectory);
    // An empty packaged directory stays empty, because root / "" is not empty and would make
    // daemonIsPackaged look for a packaged definition directly under the root.
    if (!packagedServiceDefinitionsDirectory.empty()) {
        result.packagedServiceDefinitionsDirectory = moved(packagedServiceDefinitionsDirectory);
    }
    result.logsDirectory = moved(logsDirectory);
    result.dataDirectory = moved(dataDirectory);
    return result;
}

std::filesystem::path HelperLocations::installedServiceDefinition() const {
    return serviceDefinitionsDirectory / daemonServiceDefinitionName;
}

// Returns false for an empty packaged directory. symlink_status does not follow links, so a
// symlink yields false even if it points to a regular file. A missing file or a stat error sets a
// non-regular type and also yields false.
bool HelperLocations::daemonIsPackaged() const {
    if (packagedServiceDefinitionsDirectory.empty()) {
        return false;
    }
    // Only a regular file counts: whatever else stands there is no package's definition.
    std::error_code error;
    return std::filesystem::symlink_status(packagedServiceDefinitionsDirectory / daemonServiceDefinitionName,
                                           error)
               .type() == std::filesystem::file_type::regular;
}

std::vector<std::filesystem::path> HelperLocations::installedServiceDefinitions() const {
    std::vector<std::filesystem::path> definitions{installedServiceDefinition()};
    for (const auto& name : daemonSocketDefinitionNames) {
        definitions.push_back(serviceDefinitionsDirectory / name);
    }
    for (const auto& name : daemonCompanionDefinitionNames) {
        definitions.push_back(serviceDefinitionsDirectory / name);
    }
    return definitions;
}

std::filesystem::path HelperLocations::apiAuthFile() const {
    return dataDirectory / std::string(apiAuthFileName);
}

// With sharedLibraryItem "lib/x.so" this is installDirectory/lib. With a bare file name the parent
// is empty, and installDirectory is returned as is, without the trailing separator that joining an
// empty path would add.
std::filesystem::path HelperLocations::sharedLibraryParentDirectory() const {
    const auto parent = sharedLibraryItem.parent_path();
    return parent.empty() ? installDirectory : installDirectory / parent;
}

// Binaries, the shared library and the adapter resolve under installDirectory, and definitions
// under serviceDefinitionsDirectory. Only the definition entries pass true as the third member.
std::vector<ServerItem> HelperLocations::serverItems() const {
    const std::filesystem::path daemon(std::string(LaunchdIdentifiers::daemonBinaryName));
    const std::filesystem::path sessionHelper(std::string(LaunchdIdentifiers::helperBinaryName));
    std::vector<ServerItem> items{
        {daemon, installDirectory / daemon},
        {sessionHelper, installDirectory / sessionHelper},
    };
    if (!daemonActionsBinaryItem.empty()) {
        items.push_back({daemonActionsBinaryItem, installDirectory / daemonActionsBinaryItem});
    }
    items.push_back({sharedLibraryItem, installDirectory / sharedLibraryItem});
    items.push_back({daemonServiceDefinitionName, installedServiceDefinition(), true});
    for (const auto& name : daemonSocketDefinitionNames) {
        items.push_back({name, serviceDefinitionsDirectory / name, true});
    }
    for (const auto& name : daemonCompanionDefinitionNames) {
        items.push_back({name, serviceDefinitionsDirectory / name, true});
    }
    if (shipsMediaRemoteAdapter) {
        const std::filesystem::path adapter(std::string(AppBundleResources::mediaRemoteAdapterDirectory));
        items.push_back({adapter, installDirectory / adapter});
    }
    return items;
}

// Static: depends only on the bundle path, giving appBundle/<resources directory>/<server binaries
// directory>.
std::filesystem::path HelperLocations::serverBinariesDirectory(const std::filesystem::path& appBundle) {
    return appBundle / std::string(AppBundleResources::resourcesDirectory) /
           std::string(AppBundleResources::serverBinariesDirectory);
}

} // namespace lumivane::privileged
