#pragma once

#include "lumivane/Constants.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::privileged {

// One item of the bundle's ServerBinaries and where an install puts it.
struct ServerItem {
    std::filesystem::path source;      // relative to ServerBinaries
    std::filesystem::path destination; // absolute
    // The daemon's service definition, and its socket units where it has them, are placed
    // last, each by a plain copy, beside the other services' definitions rather than in the
    // installation folder.
    bool isServiceDefinition = false;
    bool operator==(const ServerItem&) const = default;
};

// Every place the helper reads or writes, taken from a platform layout. Each one can be
// moved, so that a whole install can run below a scratch folder.
struct HelperLocations {
    std::filesystem::path installDirectory;
    std::filesystem::path serviceDefinitionsDirectory;
    // The distribution package's definitions (empty where none ships them): see daemonIsPackaged.
    std::filesystem::path packagedServiceDefinitionsDirectory;
    std::string daemonServiceDefinitionName;
    std::vector<std::string> daemonSocketDefinitionNames; // installed and removed with the service's
    // Installed and removed with them too, and started by their sockets: the privileged part's.
    std::vector<std::string> daemonCompanionDefinitionNames;
    std::string daemonActionsBinaryItem;     // beside the daemon; empty where it is one process
    std::string daemonNetworkAccount;        // whose group reads api-auth.json; may be empty
    std::filesystem::path sharedLibraryItem; // relative to ServerBinaries and to installDirectory
    bool shipsMediaRemoteAdapter = false;
    std::filesystem::path logsDirectory;
    std::filesystem::path dataDirectory; // holds api-auth.json; LVS_CONFIG_DIR does not move it

    static HelperLocations forLayout(const PlatformLayout& layout = hostLayout());

    // The same locations with every absolute path re-rooted below `root`.
    HelperLocations underRoot(const std::filesystem::path& root) const;

    std::filesystem::path installedServiceDefinition() const;
    // True when the package installed the daemon's service definition: its units then run the
    // package's own binaries, and an install only enables them, copying nothing of a bundle.
    bool daemonIsPackaged() const;
    // The service definition first, then the socket units', then their companions'.
    std::vector<std::filesystem::path> installedServiceDefinitions() const;
    std::filesystem::path apiAuthFile() const;
    // The folder of the installation directory that holds the shared library item
    // ("Frameworks" on macOS; the installation directory itself where the item is "lib").
    std::filesystem::path sharedLibraryParentDirectory() const;
    // What an install needs from ServerBinaries, in the order the items are checked.
    std::vector<ServerItem> serverItems() const;

    // <bundle>/Contents/Resources/ServerBinaries
    static std::filesystem::path serverBinariesDirectory(const std::filesystem::path& appBundle);
};

} // namespace lumivane::privileged
