/*
 * Reads a file of subordinate id ranges written as user:first:count lines and tells which user
 * owns a given uid. load reads the whole file and hands its text to parse, which looks names up
 * through the lookup it is given (getpwnam_r by default). ownerOf goes through the ranges in file
 * order and returns the owner of the first one that holds the uid, or the uid itself when none
 * does.
 */
#include "lumivane/privileged/SubordinateUids.h"

#include <charconv>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>

namespace lumivane::privileged {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x", "" and values beyond 64 bits all give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<uid_t> systemUser(std::string_view name) {
    const std::string owned(name);
    // A 16 KiB buffer for the entry's strings. A longer entry makes getpwnam_r fail, and that is
    // read as no such user.
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(owned.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

} // namespace

SubordinateUids SubordinateUids::load(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str(), systemUser);
}

SubordinateUids SubordinateUids::parse(std::string_view text, const UserLookup& lookUpUser) {
    SubordinateUids result;
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        // The last line may lack a newline; in that case the rest of the text is taken.
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        const auto firstColon = line.find(':');
        const auto secondColon =
            line.find(':', firstColon == std::string_view::npos ? line.size() : firstColon + 1);
        if (firstColon == std::string_view::npos || secondColon == std::string_view::npos) {
            continue;
        }
        const std::string_view user = line.substr(0, firstColon);
        const auto first = number(line.substr(firstColon + 1, secondColon - firstColon - 1));
        const auto count = number(line.substr(secondColon + 1));
        // Lines with a malformed number or a count of zero add no range.
        if (!first || !count || *count == 0) {
            continue;
        }
        // newuidmap takes the field for a name first and for a uid only when no user has it.
        if (const auto named = user.empty() ? std::nullopt : lookUpUser(user)) {
            result.ranges_.push_back({*first, *count, *named});
        } else if (const auto uid = number(user); uid && *uid <= UINT32_MAX) {
            result.ranges_.push_back({*first, *count, static_cast<uid_t>(*uid)});
        }
    }
    return result;
}

uid_t SubordinateUids::ownerOf(uid_t uid) const {
    for (const auto& range : ranges_) {
        // Subtracting avoids the overflow first + count could cause. With first 100000 and count
        // 65536, uid 165535 gives 65535 and matches; 165536 does not.
        if (uid >= range.first && uid - range.first < range.count) {
            return range.owner;
        }
    }
    return uid;
}

} // namespace lumivane::privileged
