#include "lumivane/privileged/BundleOwner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace lumivane::privileged {

namespace fs = std::filesystem;

namespace {

std::string describeUser(uid_t uid) {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return number;
    }
    return std::string(found->pw_name) + " (" + number + ")";
}

// A real folder (not a link to one) that belongs to `root` and that no one else may write.
bool isRootsAlone(const fs::path& folder, uid_t root) {
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == root &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

BundleOwner BundleOwner::of(const fs::path& bundle, uid_t root) {
    BundleOwner result;
    struct stat status {};
    result.owner = ::lstat(bundle.c_str(), &status) == 0 ? describeUser(status.st_uid) : "an unknown user";
    // "." and ".." would let a path name a folder through another: only a plain absolute path
    // is judged, folder by folder.
    if (!bundle.is_absolute() || bundle.lexically_normal() != bundle) {
        return result;
    }
    fs::path folder;
    for (const auto& component : bundle) {
        folder /= component;
        if (component.empty()) {
            continue; // a trailing separator
        }
        if (!isRootsAlone(folder, root)) {
            return result;
        }
    }
    result.onlyRootCanChange = true;
    return result;
}

} // namespace lumivane::privileged
