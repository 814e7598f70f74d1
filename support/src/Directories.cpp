#include "lumivane/support/Directories.h"

namespace lumivane::support {

std::expected<void, std::error_code> createDirectories(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return std::unexpected(error);
    }
    return {};
}

} // namespace lumivane::support
