#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/support/UniqueFd.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumivane::privileged {

// Who the items an install places belong to: the installing process's user and group (root's,
// as the helper runs), never the bundle owner's or a set-group-ID folder's.
struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
    static Ownership ofThisProcess();
};

// A folder reached through a descriptor of its own, whose items are reached from it one name
// at a time without following links: the bundle's ServerBinaries as an install reads it, or
// the installation folder as the install left it.
//
// The bundle belongs to a user, who may change it while root copies out of it. So nothing
// below the folder is looked up by a path the user could redirect, a file's contents are
// copied from the very descriptor whose kind was checked, and links are copied as links only
// when they lead to something inside the folder. Refusals name the item by its path below
// the folder.
class FolderTree {
public:
    using Result = std::expected<void, HelperError>;

    static std::expected<FolderTree, HelperError> open(const std::filesystem::path& folder);

    // Whether `item` (a path below the folder) and everything inside it can be installed as
    // it is: only regular files, folders and links, every link leading inside this folder
    // (leadsInside), and no link standing in the item's own path. A missing item passes.
    Result checkItem(const std::filesystem::path& item) const;
    // As checkItem, for a tree the helper wrote itself: the item must be there, and every
    // entry must belong to `owner`, folders have mode 0755 and files no more than 0755.
    Result checkInstalled(const std::filesystem::path& item, Ownership owner) const;
    // Whether `item` is a regular file (not a link to one). A missing item passes.
    Result checkFile(const std::filesystem::path& item) const;

    // Copies `item` to `destination`, where nothing may be yet (its folder must exist): files
    // with their mode masked to 0755 (so without set-user-ID, set-group-ID and sticky bits),
    // folders 0755, links as links, everything owned by `owner`. Kinds are checked again as
    // they are copied; a link is copied as it reads then, for checkItem on the copy to judge.
    Result copyItem(const std::filesystem::path& item, const std::filesystem::path& destination,
                    Ownership owner) const;
    // Copies the regular file `item` to `destination` (where nothing may be) with `mode`.
    Result copyFile(const std::filesystem::path& item, const std::filesystem::path& destination, mode_t mode,
                    Ownership owner) const;

    // Whether the link at `link` (a path below the folder) leads to a place inside the folder,
    // resolved as the kernel would, component by component and through every further link it
    // meets; a component that does not exist is taken as a plain name. An absolute link
    // anywhere on the way, ".." above the folder, or more than 40 links lead out.
    bool leadsInside(const std::filesystem::path& link) const;

    const std::filesystem::path& path() const { return path_; }

private:
    struct Entry {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    // `item` and everything inside it, by path below the folder; empty when it is missing.
    std::expected<std::map<std::string, Entry>, HelperError>
    entriesOf(const std::filesystem::path& item) const;
    Result checkEntries(const std::filesystem::path& item, std::optional<Ownership> owner) const;

    FolderTree(support::UniqueFd folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    support::UniqueFd folder_;
    std::filesystem::path path_;
};

} // namespace lumivane::privileged
