#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumivane::privileged {

// The ranges of subordinate uids given to login users (/etc/subuid, lines of
// "<user name or uid>:<first uid>:<count>", as newuidmap reads it). A user holding a range can
// run processes as any of its uids in a user namespace of their own, so the helper counts
// those uids as that user's when it shares its places between users.
class SubordinateUids {
public:
    // Looks a user name up; nothing when there is no such user.
    using UserLookup = std::function<std::optional<uid_t>(std::string_view name)>;

    // The file's ranges; a missing or unreadable file has none. Lines that do not parse, or
    // whose user does not exist, are left out.
    static SubordinateUids load(const std::filesystem::path& file);
    static SubordinateUids parse(std::string_view text, const UserLookup& lookUpUser);

    // The login user `uid` belongs to: the holder of the first range that contains it, else
    // `uid` itself.
    uid_t ownerOf(uid_t uid) const;

private:
    struct Range {
        std::uint64_t first;
        std::uint64_t count;
        uid_t owner;
    };
    std::vector<Range> ranges_;
};

} // namespace lumivane::privileged
