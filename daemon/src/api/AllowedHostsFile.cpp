#include "lumivane/daemon/api/AllowedHostsFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lumivane::daemon::api {

namespace {

// A file far beyond any list of names is not one.
constexpr std::uintmax_t maximumFileSize = 64 * 1024;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r';
    };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// RFC 1123: labels of 1 to 63 letters, digits and hyphens, not starting or ending with a
// hyphen, 253 characters in all.
bool isHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::ranges::all_of(label, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; })) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

std::vector<std::string> AllowedHostsFile::parse(std::string_view text, const Log& log) {
    std::vector<std::string> names;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        if (line.ends_with('.')) {
            line.remove_suffix(1);
        }
        if (!isHostName(line)) {
            log("Ignoring line " + std::to_string(lineNumber) + " of " + std::string(fileName) +
                ": not a host name");
            continue;
        }
        names.emplace_back(line);
    }
    return names;
}

std::vector<std::string> AllowedHostsFile::read(const std::filesystem::path& file, const Log& log) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error == std::errc::no_such_file_or_directory ||
        status.type() == std::filesystem::file_type::not_found) {
        return {};
    }
    const auto size = std::filesystem::file_size(file, error);
    std::ifstream stream(file, std::ios::binary);
    if (error || !stream || size > maximumFileSize) {
        log("Cannot read " + file.string() + "; no host names beyond this machine's own are allowed");
        return {};
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str(), log);
}

} // namespace lumivane::daemon::api
