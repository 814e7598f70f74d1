#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace lumivane::support {

// Creates the folder and every missing folder above it; an existing folder is success.
std::expected<void, std::error_code> createDirectories(const std::filesystem::path& directory);

} // namespace lumivane::support
