/*
 * Records a file tree as a map from each path, relative to the root, to a one-line description,
 * and reports how two such records differ. The root itself is keyed ".", and links are described
 * instead of followed. treeDifferences walks both maps in step, relying on their key order, and
 * lists missing, extra and changed entries, cut off after a given count.
 */
#include "TreeSnapshot.h"

#include "TemporaryDirectory.h"

#include <functional>
#include <sys/stat.h>
#include <vector>

namespace lumivane::testing {

namespace fs = std::filesystem;

namespace {

// lstat describes a link itself, and a path removed between the listing and this call reads
// "vanished". Regular files carry their size and a std::hash of their contents, which is
// comparable only within one run; mtime is added only at TreeDetail::everything.
std::string describe(const fs::path& path, TreeDetail detail) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "vanished";
    }
    std::string description = "mode " + std::to_string(info.st_mode) + " owner " +
                              std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
    if (detail == TreeDetail::everything) {
        description +=
            " mtime " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    if (S_ISLNK(info.st_mode)) {
        description += " -> " + fs::read_symlink(path).string();
    } else if (S_ISREG(info.st_mode)) {
        const std::string contents = readFile(path);
        description += " size " + std::to_string(contents.size()) + " contents " +
                       std::to_string(std::hash<std::string>{}(contents));
    }
    return description;
}

} // namespace

// A root that does not exist, not even as a dangling link, gives an empty snapshot; a root that is
// a file or a link gives only the "." entry.
TreeSnapshot snapshotTree(const fs::path& root, TreeDetail detail) {
    TreeSnapshot tree;
    if (!fs::exists(fs::symlink_status(root))) {
        return tree;
    }
    tree["."] = describe(root, detail);
    if (fs::is_directory(fs::symlink_status(root))) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            tree[entry.path().lexically_relative(root).string()] = describe(entry.path(), detail);
        }
    }
    return tree;
}

// Example: expected {a, b} against actual {b changed, c} gives missing a, then changed b, then
// extra c; with maxLines 2, the first two lines are printed followed by "and 1 more".
std::string treeDifferences(const TreeSnapshot& expected, const TreeSnapshot& actual, std::size_t maxLines) {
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
