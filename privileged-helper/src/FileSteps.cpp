#include "lumivane/privileged/FileSteps.h"

#include "lumivane/support/Directories.h"

namespace lumivane::privileged::FileSteps {

namespace fs = std::filesystem;

namespace {

HelperError copyError(std::error_code error, const fs::path& source, const fs::path& destination) {
    return {std::string(posixErrorDomain), error.value(),
            "Could not copy \"" + source.string() + "\" to \"" + destination.string() +
                "\": " + error.message()};
}

} // namespace

bool exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

Result createDirectory(const fs::path& directory) {
    if (auto created = support::createDirectories(directory); !created) {
        return std::unexpected(HelperError::posix(created.error(), directory.string()));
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

Result copyReplacing(const fs::path& source, const fs::path& destination) {
    if (auto removed = removeIfPresent(destination); !removed) {
        return removed;
    }
    std::error_code error;
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return std::unexpected(copyError(error, source, destination));
    }
    // The item itself, never what a copied link points to.
    fs::permissions(destination,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace | fs::perm_options::nofollow, error);
    if (error) {
        return std::unexpected(HelperError::posix(error, destination.string()));
    }
    return {};
}

Result copyPlain(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    fs::copy(source, destination, fs::copy_options::none, error);
    if (error) {
        return std::unexpected(copyError(error, source, destination));
    }
    return {};
}

} // namespace lumivane::privileged::FileSteps
