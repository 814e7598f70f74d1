#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace lumivane::support {

// Replaces `target` so that a reader sees either the old complete file or the new one:
// the bytes go to an auxiliary file in the same folder, which is flushed to disk, renamed
// over the target, and the folder is synced. The new file's mode is `mode` when given,
// otherwise 0666 less the process's umask. The parent folder must exist. Auxiliary files of
// this target left by writers that died before their rename are removed first.
std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& target,
                                                         std::string_view bytes,
                                                         std::optional<mode_t> mode = std::nullopt);

} // namespace lumivane::support
