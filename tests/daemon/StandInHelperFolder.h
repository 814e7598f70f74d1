#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::testing {

// A folder every user may enter (the folder itself is opened up: give it one of its own, its
// parents open) holding a copy of the stand-in lvs-helper (StandInHelper.cpp
// says what it does), its records and its behaviours.
class StandInHelperFolder {
public:
    explicit StandInHelperFolder(const std::filesystem::path& folder);

    std::filesystem::path helper() const { return folder_ / "lvs-helper"; }
    const std::filesystem::path& folder() const { return folder_; }
    // Every recorded line, in order.
    std::vector<std::string> records() const;
    // The recorded lines that start with `prefix` followed by a space, without the prefix.
    std::vector<std::string> recordsOf(const std::string& prefix) const;
    // The lines of behaviour-<command> (see StandInHelper.cpp); none restores the default.
    void setBehaviour(const std::string& command, const std::vector<std::string>& lines);

private:
    std::filesystem::path folder_;
};

} // namespace lumivane::testing
