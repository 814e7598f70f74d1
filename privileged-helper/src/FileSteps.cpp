#include "lumivane/privileged/FileSteps.h"

#include "lumivane/support/Directories.h"
#include "lumivane/support/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::privileged::FileSteps {

namespace fs = std::filesystem;

namespace {

constexpr mode_t folderMode = 0755;

HelperError lastError(const fs::path& path) {
    return HelperError::posix({errno, std::system_category()}, path.string());
}

} // namespace

bool exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

Result createDirectory(const fs::path& directory) {
    if (auto created = support::createOwnDirectories(directory, folderMode); !created) {
        return std::unexpected(HelperError::posix(created.error(), directory.string()));
    }
    return {};
}

Result createOrRepairDirectory(const fs::path& directory) {
    if (auto created = createDirectory(directory); !created) {
        return created;
    }
    // A link in the folder's place is not followed: only root can put one there, and then it
    // is an error to look at, not something to change the target of.
    const support::UniqueFd folder(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Ownership owner = Ownership::ofThisProcess();
    if (!folder.valid() || ::fchown(folder.get(), owner.uid, owner.gid) != 0 ||
        ::fchmod(folder.get(), folderMode) != 0) {
        return std::unexpected(lastError(directory));
    }
    return {};
}

Result removeIfPresent(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(HelperError::posix(error, path.string()));
    }
    if (!fs::exists(status)) {
        return {};
    }
    fs::remove_all(path, error);
    if (error) {
        return std::unexpected(HelperError::posix(error, path.string()));
    }
    return {};
}

std::expected<fs::path, HelperError> createStagingFolder(const fs::path& destination) {
    std::string pattern =
        (destination.parent_path() / ("." + destination.filename().string() + ".new-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(lastError(destination.parent_path()));
    }
    // A set-group-ID parent would hand the folder its group.
    const Ownership owner = Ownership::ofThisProcess();
    if (::lchown(pattern.c_str(), owner.uid, owner.gid) != 0) {
        auto error = lastError(pattern);
        ::rmdir(pattern.c_str());
        return std::unexpected(std::move(error));
    }
    return fs::path(pattern);
}

fs::path stagedFileBeside(const fs::path& destination, const fs::path& stagingFolder) {
    const std::string folderName = stagingFolder.filename().string();
    const std::string unique = folderName.substr(folderName.rfind('-') + 1);
    return destination.parent_path() / ("." + destination.filename().string() + ".new-" + unique);
}

std::expected<bool, HelperError> swapInto(const fs::path& staged, const fs::path& destination) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        return std::unexpected(lastError(destination));
    }
    // Nothing to exchange with: a plain move, which still never replaces what appeared meanwhile.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(lastError(destination));
    }
    return false;
}

Result copyReplacing(const FolderTree& tree, const fs::path& item, const fs::path& destination) {
    if (auto removed = removeIfPresent(destination); !removed) {
        return removed;
    }
    if (auto copied = tree.copyItem(item, destination, Ownership::ofThisProcess()); !copied) {
        return copied;
    }
    // The item itself, never what a copied link points to: a link cannot take a mode here
    // (the system says so), and it is left as it is.
    std::error_code error;
    fs::permissions(destination,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace | fs::perm_options::nofollow, error);
    std::error_code ignored;
    const bool isLink = fs::is_symlink(fs::symlink_status(destination, ignored));
    if (error && !(error == std::errc::operation_not_supported && isLink)) {
        return std::unexpected(HelperError::posix(error, destination.string()));
    }
    return {};
}

} // namespace lumivane::privileged::FileSteps
