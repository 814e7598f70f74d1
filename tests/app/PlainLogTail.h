#pragma once

// The log tail read the plain way: the whole file into a new buffer, checked as UTF-8,
// split at every line feed, the last pieces joined again. The tailer must always give what
// this gives; its benchmark also measures against it.

#include "lumivane/support/Utf8.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumivane::testing {

// The tail's bytes, or nothing when the file cannot be read or is not valid UTF-8.
inline std::optional<std::string> plainLogTailBytes(const std::filesystem::path& path, int maxLines) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    char more[4096]; // the file may have grown since fstat
    for (;;) {
        char* target = filled < bytes.size() ? bytes.data() + filled : more;
        const std::size_t room = filled < bytes.size() ? bytes.size() - filled : sizeof more;
        const ssize_t got = ::read(fd, target, room);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        if (target == more) {
            bytes.append(more, static_cast<std::size_t>(got));
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);

    if (!support::isValidUtf8(bytes)) {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    std::string_view rest(bytes);
    for (;;) {
        const auto lineFeed = rest.find('\n');
        pieces.push_back(rest.substr(0, lineFeed));
        if (lineFeed == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(lineFeed + 1);
    }
    const std::size_t keep = std::min(pieces.size(), static_cast<std::size_t>(std::max(maxLines, 0)));
    std::string tail;
    for (std::size_t index = pieces.size() - keep; index < pieces.size(); ++index) {
        if (index != pieces.size() - keep) {
            tail += '\n';
        }
        tail += pieces[index];
    }
    return tail;
}

// What the tailer shows for the file, computed the plain way.
inline QString plainLogTail(const std::filesystem::path& path, int maxLines) {
    const auto tail = plainLogTailBytes(path, maxLines);
    if (!tail) {
        return QStringLiteral("Log file not available at ") + QFile::decodeName(path.c_str());
    }
    return QString::fromUtf8(tail->data(), static_cast<qsizetype>(tail->size()));
}

} // namespace lumivane::testing
