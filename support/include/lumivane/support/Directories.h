#pragma once

#include <expected>
#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>

namespace lumivane::support {

// Creates the folder and every missing folder above it; an existing folder is success.
std::expected<void, std::error_code> createDirectories(const std::filesystem::path& directory);

// As createDirectories, but every folder it creates gets exactly `mode`, whatever the umask,
// and belongs to the process's effective user and group, not to the group a set-group-ID
// parent would hand down. Folders that already exist are left as they are.
std::expected<void, std::error_code> createOwnDirectories(const std::filesystem::path& directory,
                                                          mode_t mode);

// True when someone other than this process's user or root may change what the folder (or
// file) `status` describes holds: it is writable by others, writable by a group other than
// root's or this process's own, or owned by another user.
bool othersMayWrite(const struct stat& status);

} // namespace lumivane::support
