#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace lumivane::testing {

// Every entry below `root`, the root included, as "relative path -> type, mode, owner, size,
// modification time and link target". Folders carry their own modification time, so a file
// created and removed again between two snapshots still shows.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root);

} // namespace lumivane::testing
