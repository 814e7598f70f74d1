#include "ServerBundle.h"

#include "TemporaryDirectory.h"

#include <sys/stat.h>

namespace lumivane::testing {

namespace fs = std::filesystem;

namespace {

void writeWithMode(const fs::path& path, const std::string& contents, fs::perms mode) {
    writeFile(path, contents);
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
            fs::create_symlink(library, source / "current");
            fs::permissions(source, fs::perms(0700));
        }
    }
    return bundle;
}

std::map<std::string, std::string> describeTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string description = std::to_string(info.st_mode);
        if (entry.is_symlink()) {
            description += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            description += " " + readFile(entry.path());
        }
        tree[fs::relative(entry.path(), root).string()] = description;
    }
    return tree;
}

} // namespace lumivane::testing
