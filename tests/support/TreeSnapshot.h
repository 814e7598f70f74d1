#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace lumivane::testing {

// What a snapshot records of each entry.
enum class TreeDetail {
    // Type, mode and owner, a link's target, a file's size and a hash of its contents: equal
    // for two trees laid out alike, made at different times or places.
    layout,
    // That and the modification time of every entry. Folders carry their own, so
    // a file created and removed again between two snapshots still shows.
    everything,
};

// Entry path relative to the root ("." for the root itself) -> its description.
using TreeSnapshot = std::map<std::string, std::string>;

// Every entry below `root`, the root included, named by the path as listed: links are
// described as links and never followed, so a library's links and the file they lead to stay
// apart. Empty when `root` does not exist.
TreeSnapshot snapshotTree(const std::filesystem::path& root, TreeDetail detail);

// What differs from `expected` in `actual`, one line per entry ("missing", "extra",
// "changed"), at most `maxLines` lines and a count of the rest; empty when both are equal.
std::string treeDifferences(const TreeSnapshot& expected, const TreeSnapshot& actual,
                            std::size_t maxLines = 20);

} // namespace lumivane::testing
