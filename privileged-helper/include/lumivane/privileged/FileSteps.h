#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/privileged/FolderTree.h"

#include <expected>
#include <filesystem>

// The file-system steps of install and uninstall. Each reports the operating system's own
// error (errno and its text, with the path) so that it reaches the client unchanged.
namespace lumivane::privileged::FileSteps {

using Result = std::expected<void, HelperError>;

// Any kind of item, following a symbolic link to what it names.
bool exists(const std::filesystem::path& path);

// The folder and every missing folder above it; those it makes are 0755 and belong to the
// helper's user and group (root's). Existing folders are left as they are.
Result createDirectory(const std::filesystem::path& directory);

// As createDirectory, and the folder itself, when it was there already, gets that owner and
// mode back: a log or data folder a user was given, or opened to everyone, is closed again.
Result createOrRepairDirectory(const std::filesystem::path& directory);

// Removes whatever is at `path` (a folder with its contents; a symbolic link, not its
// target). Nothing there is success.
Result removeIfPresent(const std::filesystem::path& path);

// A new empty folder beside `destination` (in its parent, which must exist), named after it
// and hidden, owned by the helper's user, mode 0700: where the new item is put together.
std::expected<std::filesystem::path, HelperError>
createStagingFolder(const std::filesystem::path& destination);

// The name beside `destination` where its staged replacement is put together when it is a
// single file: hidden, so no service manager reads it, and unique to `stagingFolder`.
std::filesystem::path stagedFileBeside(const std::filesystem::path& destination,
                                       const std::filesystem::path& stagingFolder);

// Puts `staged` in the place of `destination` in one step. When something was there, the two
// change places, and the old item is then at `staged` (true); else `staged` is simply moved.
std::expected<bool, HelperError> swapInto(const std::filesystem::path& staged,
                                          const std::filesystem::path& destination);

// Replaces `destination` with a copy of `item` of `tree` (FolderTree::copyItem: owned by the
// helper's user, file modes masked to 0755, folders 0755, links kept as links) and gives the
// copied item itself mode 0755; a link has no mode of its own, and what it names is never
// changed.
Result copyReplacing(const FolderTree& tree, const std::filesystem::path& item,
                     const std::filesystem::path& destination);

} // namespace lumivane::privileged::FileSteps
