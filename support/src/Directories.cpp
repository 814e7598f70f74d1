/*
 * Creates chains of folders and judges who else may write a folder. createOwnDirectories stats
 * from the normalized path upward until some level exists. It then makes the missing levels
 * outermost first and sets owner and mode on each one through a descriptor.
 */
#include "lumivane/support/Directories.h"

#include "lumivane/support/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace lumivane::support {

namespace {

std::error_code lastError() {
    return {errno, std::system_category()};
}

} // namespace

std::expected<void, std::error_code> createDirectories(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, std::error_code> createOwnDirectories(const std::filesystem::path& directory,
                                                          mode_t mode) {
    // The folders to make, outermost first.
    std::vector<std::filesystem::path> missing;
    // From /a/b/c with only /a existing, missing holds /a/b/c then /a/b and is made in reverse. An
    // existing non-folder gives ENOTDIR, and any stat error but ENOENT is returned.
    for (std::filesystem::path folder = directory.lexically_normal(); !folder.empty();
         folder = folder.parent_path()) {
        struct stat existing {};
        if (::stat(folder.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode)) {
                return std::unexpected(std::make_error_code(std::errc::not_a_directory));
            }
            break;
        }
        if (errno != ENOENT) {
            return std::unexpected(lastError());
        }
        missing.push_back(folder);
        // The root is its own parent; a relative path instead ends when parent_path becomes empty.
        if (folder == folder.parent_path()) {
            break;
        }
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), mode) != 0) {
            if (errno == EEXIST) {
                continue; // made by someone else meanwhile; theirs to keep
            }
            return std::unexpected(lastError());
        }
        const UniqueFd made(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // mkdir's mode is cut by the umask and the group may come from a set-group-ID parent, so
        // both are set again; O_NOFOLLOW makes the open fail if the name is now a link.
        if (!made.valid() || ::fchown(made.get(), ::geteuid(), ::getegid()) != 0 ||
            ::fchmod(made.get(), mode) != 0) {
            return std::unexpected(lastError());
        }
    }
    return {};
}

bool othersMayWrite(const struct stat& status) {
    const bool ownedByUs = status.st_uid == ::geteuid() || status.st_uid == 0;
    const bool groupIsUs = status.st_gid == ::getegid() || status.st_gid == 0;
    return !ownedByUs || (status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && !groupIsUs);
}

} // namespace lumivane::support
