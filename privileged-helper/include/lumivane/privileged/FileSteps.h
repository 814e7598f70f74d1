#pragma once

#include "lumivane/HelperProtocol.h"

#include <expected>
#include <filesystem>

// The file-system steps of install and uninstall. Each reports the operating system's own
// error (errno and its text, with the path) so that it reaches the client unchanged.
namespace lumivane::privileged::FileSteps {

using Result = std::expected<void, HelperError>;

// Any kind of item, following a symbolic link to what it names.
bool exists(const std::filesystem::path& path);

// The folder and every missing folder above it, without explicit attributes.
Result createDirectory(const std::filesystem::path& directory);

// Removes whatever is at `path` (a folder with its contents; a symbolic link, not its
// target). Nothing there is success.
Result removeIfPresent(const std::filesystem::path& path);

// Replaces `destination` with a copy of `source` (a folder with all its contents, symbolic
// links inside kept as links) and gives the copied item itself mode 0755; items inside a
// copied folder keep the modes the copy gave them.
Result copyReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies a file to a place where nothing is; the copy keeps the source's mode.
Result copyPlain(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace lumivane::privileged::FileSteps
