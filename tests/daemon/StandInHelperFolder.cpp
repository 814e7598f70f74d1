#include "StandInHelperFolder.h"

#include "TemporaryDirectory.h"

#include <sstream>

namespace lumivane::testing {

StandInHelperFolder::StandInHelperFolder(const std::filesystem::path& folder) : folder_(folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder_);
    // The helper may run as another user: it must reach its folder and read its behaviours;
    // its records file is writable by everyone.
    fs::permissions(folder_,
                    fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                        fs::perms::group_exec,
                    fs::perm_options::add);
    fs::copy_file(LVS_STAND_IN_HELPER, helper(), fs::copy_options::overwrite_existing);
    fs::permissions(helper(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    writeFile(folder_ / "records", "");
    fs::permissions(folder_ / "records", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write);
}

std::vector<std::string> StandInHelperFolder::records() const {
    std::vector<std::string> lines;
    std::istringstream text(readFile(folder_ / "records"));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> StandInHelperFolder::recordsOf(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const auto& line : records()) {
        if (line.starts_with(prefix + " ")) {
            matching.push_back(line.substr(prefix.size() + 1));
        }
    }
    return matching;
}

void StandInHelperFolder::setBehaviour(const std::string& command, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    writeFile(folder_ / ("behaviour-" + command), text);
    std::filesystem::permissions(folder_ / ("behaviour-" + command), std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write |
                                                                         std::filesystem::perms::group_read |
                                                                         std::filesystem::perms::others_read);
}

} // namespace lumivane::testing
