/*
 * Builds a bundle for helper tests from the server items the locations list. Each item becomes one
 * of three things, each carrying the version: a service definition, a shell script for the daemon
 * or helper binary, or a folder holding a library file and a link to it.
 */
#include "ServerBundle.h"

#include "TemporaryDirectory.h"

namespace lumivane::testing {

namespace fs = std::filesystem;

namespace {

void writeWithMode(const fs::path& path, const std::string& contents, fs::perms mode) {
    writeFile(path, contents);
    // Set after writing, so the mode ends exactly as given whatever writeFile created the file
    // with.
    fs::permissions(path, mode);
}

} // namespace

fs::path writeServerBundle(const fs::path& bundle, const privileged::HelperLocations& locations,
                           const std::string& version) {
    const fs::path serverBinaries = privileged::HelperLocations::serverBinariesDirectory(bundle);
    fs::create_directories(serverBinaries);
    for (const auto& item : locations.serverItems()) {
        const fs::path source = serverBinaries / item.source;
        fs::create_directories(source.parent_path());
        if (item.isServiceDefinition) {
            writeWithMode(source, "definition " + version + "\n", fs::perms(0640));
        } else if (item.source == fs::path(std::string(LaunchdIdentifiers::daemonBinaryName)) ||
                   item.source == fs::path(std::string(LaunchdIdentifiers::helperBinaryName))) {
            writeWithMode(source, "#!/bin/sh\n# " + item.source.string() + " " + version + "\n",
                          fs::perms(0700));
        } else {
            fs::create_directories(source);
            const std::string library = "library." + version;
            writeWithMode(source / library, item.source.string() + " " + version + "\n", fs::perms(0640));
            // The relative target makes "current" resolve to library.<version> beside it, wherever
            // the bundle is copied.
            fs::create_symlink(library, source / "current");
            fs::permissions(source, fs::perms(0700));
        }
    }
    return bundle;
}

} // namespace lumivane::testing
