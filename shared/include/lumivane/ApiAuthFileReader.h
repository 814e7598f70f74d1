#pragma once

// Reads api-auth.json the way its reader must: never a half-written file, never through a
// link, and never leaving a file that other users could read.

#include "lumivane/ApiAuthConfig.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumivane {

// The owner and mode a file had when it was found open to other users, and the mode it was
// given.
struct ApiAuthExposure {
    uid_t owner = 0;
    mode_t mode = 0;
    mode_t repairedMode = 0600;
    bool operator==(const ApiAuthExposure&) const = default;
};

// One reading of the file.
struct ApiAuthFileReading {
    ApiAuthStatus status;
    // With unreadable and cannotSecure: the system's words for the error (never contents).
    std::string error;
    // Set when the file was open to a group or others beyond the reading group's read, or
    // neither root's nor the expected owner's; it was then made the expected owner's with
    // mode 0600, or 0640 when its group is the reading group (unless status says cannotSecure).
    std::optional<ApiAuthExposure> exposure;
};

class ApiAuthFileReader {
public:
    // How long a file that is still being written is given before it is read again, and how
    // often: a writer that replaces the file atomically is never caught, one that rewrites
    // it in place (`cat new > api-auth.json`) is waited for a little.
    static constexpr std::chrono::milliseconds defaultSettle{20};
    static constexpr int defaultAttempts = 5;

    // The file belongs to root or to `expectedOwner`. `readingGroup` may read it as well: the
    // group of the daemon's network part, which runs as a user of its own and needs the key
    // without being able to change it.
    explicit ApiAuthFileReader(uid_t expectedOwner, std::optional<gid_t> readingGroup = std::nullopt,
                               std::chrono::milliseconds settle = defaultSettle,
                               int attempts = defaultAttempts);

    // The file is opened without following a link, must be a regular file, gets the expected
    // owner and mode 0600 (0640 for the reading group) on its descriptor when it was open to
    // others, and counts only when
    // its identity (size, times) is the same before and after the read. Contents that are no
    // usable record are read again after a settle while the file keeps changing.
    ApiAuthFileReading read(const std::filesystem::path& file) const;

private:
    struct Attempt;
    Attempt readOnce(const std::filesystem::path& file) const;

    uid_t expectedOwner_;
    std::optional<gid_t> readingGroup_;
    std::chrono::milliseconds settle_;
    int attempts_;
};

} // namespace lumivane
