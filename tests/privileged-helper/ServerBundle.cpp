#include "ServerBundle.h"

#include "TemporaryDirectory.h"

#include <functional>
#include <sys/stat.h>
#include <vector>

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
    if (!fs::exists(fs::symlink_status(root))) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string description = "mode " + std::to_string(info.st_mode);
        if (S_ISLNK(info.st_mode)) {
            description += " -> " + fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(info.st_mode)) {
            const std::string contents = readFile(entry.path());
            description += " size " + std::to_string(contents.size()) + " contents " +
                           std::to_string(std::hash<std::string>{}(contents));
        }
        // Named by the path as listed: a name resolved through links would give a library's
        // links and the file they lead to one name, and hide the links.
        tree[entry.path().lexically_relative(root).string()] = description;
    }
    return tree;
}

std::string treeDifferences(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& actual, std::size_t maxLines) {
    std::vector<std::string> lines;
    auto expectedEntry = expected.begin();
    auto actualEntry = actual.begin();
    while (expectedEntry != expected.end() || actualEntry != actual.end()) {
        if (actualEntry == actual.end() ||
            (expectedEntry != expected.end() && expectedEntry->first < actualEntry->first)) {
            lines.push_back("missing " + expectedEntry->first + " (" + expectedEntry->second + ")");
            ++expectedEntry;
        } else if (expectedEntry == expected.end() || actualEntry->first < expectedEntry->first) {
            lines.push_back("extra " + actualEntry->first + " (" + actualEntry->second + ")");
            ++actualEntry;
        } else {
            if (expectedEntry->second != actualEntry->second) {
                lines.push_back("changed " + expectedEntry->first + " (" + expectedEntry->second + " -> " +
                                actualEntry->second + ")");
            }
            ++expectedEntry;
            ++actualEntry;
        }
    }
    std::string text;
    for (std::size_t index = 0; index < lines.size() && index < maxLines; ++index) {
        text += lines[index] + "\n";
    }
    if (lines.size() > maxLines) {
        text += "and " + std::to_string(lines.size() - maxLines) + " more\n";
    }
    return text;
}

} // namespace lumivane::testing
