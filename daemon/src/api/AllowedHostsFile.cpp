/*
 * Reads a file of host names, one per line, into a list. read() loads at most 64 KiB and hands the
 * text to parse(), which drops comments and blank lines, strips one trailing dot and keeps only
 * the names that pass the host-name check, logging each rejected line by its number. A missing
 * file gives an empty list without a message; any other read problem gives an empty list and a log
 * message.
 */
#include "lumivane/daemon/api/AllowedHostsFile.h"

#include "lumivane/support/UniqueFd.h"
#include "lumivane/support/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace lumivane::daemon::api {

namespace {

// A file far beyond any list of names is not one.
constexpr std::size_t maximumFileSize = 64 * 1024;

// RFC 1123: labels of 1 to 63 letters, digits and hyphens, not starting or ending with a
// hyphen, 253 characters in all.
bool isHostName(std::string_view name) {
    // start moves one past each dot, so the last label is checked too. An empty label, as in
    // "a..b" or ".a", fails. For "a.b" the labels are "a" and then "b", after which start is 4 and
    // the loop ends.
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
        // The last line may have no newline; find then gives npos, which is clamped to the end of
        // the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Everything from the first # on is a comment, so a line holding only a comment ends up
        // empty and is skipped.
        line = support::trimmedWhitespace(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        // Only one trailing dot is removed, so "host.." still fails the check.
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
    const auto unreadable = [&] {
        log("Cannot read " + file.string() + "; no host names beyond this machine's own are allowed");
        return std::vector<std::string>{};
    };
    const support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // errno is read straight after open. ENOENT alone counts as no file; any other error is
        // reported as unreadable.
        return errno == ENOENT ? std::vector<std::string>{} : unreadable();
    }
    // One byte past the limit tells a file too large without asking its size.
    std::string text(maximumFileSize + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t count = ::read(fd.get(), text.data() + filled, text.size() - filled);
        // An interrupted read is simply retried.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return unreadable();
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // A fill of 65537 bytes means the file holds more than the limit.
    if (filled > maximumFileSize) {
        return unreadable();
    }
    text.resize(filled);
    return parse(text, log);
}

} // namespace lumivane::daemon::api
