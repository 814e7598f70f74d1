#pragma once

#include "lumivane/privileged/HelperLocations.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace lumivane::testing {

// Writes an application bundle whose ServerBinaries holds every item `locations` asks for,
// each marked with `version`. Executables are written with mode 0700 and folders 0700, so
// an install that forgets to set 0755 shows; each folder holds a file (mode 0640) and a
// symbolic link to it, as a shared library folder does. Returns the bundle's path.
std::filesystem::path writeServerBundle(const std::filesystem::path& bundle,
                                        const privileged::HelperLocations& locations,
                                        const std::string& version);

// Every item below `root`, as "path relative to root -> mode, and a link's target or a file's
// size and content hash", to compare a tree before and after an operation or two trees.
// Links are described as links and never followed.
std::map<std::string, std::string> describeTree(const std::filesystem::path& root);

// What differs from `expected` in `actual`, one line per entry ("missing", "extra",
// "changed"), at most `maxLines` lines and a count of the rest; empty when both are equal.
std::string treeDifferences(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& actual, std::size_t maxLines = 20);

} // namespace lumivane::testing
