/*
 * Records each entry below a root, root included, keyed by relative path with an lstat
 * description, so two snapshots compare equal only when nothing changed.
 */
#include "TreeSnapshot.h"

#include <sys/stat.h>

namespace lumivane::testing {

namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path) {
    struct stat info {};
    // lstat describes a symbolic link itself rather than its target; an entry removed during the
    // walk reads as "vanished".
    if (::lstat(path.c_str(), &info) != 0) {
        return "vanished";
    }
    std::string description = "mode " + std::to_string(info.st_mode) + " owner " +
                              std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " size " +
                              std::to_string(info.st_size) + " mtime " + std::to_string(info.st_mtim.tv_sec) +
                              "." + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISLNK(info.st_mode)) {
        description += " -> " + fs::read_symlink(path).string();
    }
    return description;
}

} // namespace

std::map<std::string, std::string> snapshotTree(const fs::path& root) {
    // The walk never yields the root itself, so it is stored under ".".
    std::map<std::string, std::string> tree{{".", describe(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        tree[fs::relative(entry.path(), root).string()] = describe(entry.path());
    }
    return tree;
}

} // namespace lumivane::testing
