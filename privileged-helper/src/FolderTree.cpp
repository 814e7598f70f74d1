/*
 * Checks and copies what lies below a folder that is opened once as a descriptor. Every item below
 * it is reached through descriptors, never through a symbolic link in its path. entriesOf gathers
 * the lstat data of an item and everything under it, and checkEntries judges those entries: their
 * kind, whether links stay inside (via leadsInside) and, when an owner is given, their owner and
 * mode. copyItem and copyFile open the source's parent with openParentOf and the destination's
 * parent by path, then copy through copyEntry, copyFolder and copyRegularFile, giving every
 * created entry the owner passed in.
 */
#include "lumivane/privileged/FolderTree.h"

#include <array>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumivane::privileged {

namespace fs = std::filesystem;
using support::UniqueFd;
using Result = FolderTree::Result;

namespace {

// As many links as the kernel follows in one lookup before it gives up with ELOOP.
constexpr int mostLinksFollowed = 40;
// What a copied file may keep of its source's mode: no set-user-ID, set-group-ID or sticky
// bit, and nobody but the owner may write.
constexpr mode_t mostFileMode = 0755;
// Every copied folder ends with exactly this mode, and checkEntries with an owner demands exactly
// it of every folder.
constexpr mode_t folderMode = 0755;

// Reads errno as it is now, so it has to be called before any other call that may change errno.
std::error_code lastError() {
    return {errno, std::system_category()};
}

HelperError systemError(std::error_code error, const fs::path& path) {
    return HelperError::posix(error, path.string());
}

// Every refusal carries the installFailed code, whatever operation asked for the check.
HelperError refusal(const fs::path& item, std::string_view why) {
    return HelperError::helper(HelperErrorCode::installFailed,
                               "Refusing to install \"" + item.string() + "\": " + std::string(why));
}

constexpr std::string_view leadsOut = "it is a symbolic link that leads out of the bundle";
constexpr std::string_view notInstallable = "it is not a file, a folder or a symbolic link";
constexpr std::string_view linkInPath = "a symbolic link stands in its path";

// The components of a path as the kernel reads them ("a//b/" is "a", "b").
std::deque<std::string> componentsOf(std::string_view text) {
    // Empty names and "." are dropped, but ".." is kept for the caller to resolve: "a//./b/../c"
    // gives a, b, .., c.
    std::deque<std::string> components;
    while (!text.empty()) {
        const auto slash = text.find('/');
        const std::string_view component = text.substr(0, slash);
        if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        // With no slash left, the rest is the last component and the loop ends; otherwise the
        // slash itself is skipped too.
        text.remove_prefix(slash == std::string_view::npos ? text.size() : slash + 1);
    }
    return components;
}

std::string joined(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) {
        path += path.empty() ? component : "/" + component;
    }
    // An empty list joins to ".", so a lookup relative to the tree's descriptor names the tree
    // itself; ["a", "b"] joins to "a/b".
    return path.empty() ? "." : path;
}

// The text of the link `name` in `folder`, or nothing when it is not a readable link.
std::optional<std::string> linkText(int folder, const std::string& name) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
        if (length < 0) {
            return std::nullopt;
        }
        // readlinkat does not report truncation, so only a result shorter than the buffer is known
        // to be whole. A 300-byte text fills 256 bytes, then fits in 512.
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

std::expected<std::vector<std::string>, std::error_code> namesIn(int folder) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing works
    // on a duplicate and the caller's descriptor stays open.
    const int listing = ::dup(folder);
    if (listing < 0) {
        return std::unexpected(lastError());
    }
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        const auto error = lastError();
        ::close(listing);
        return std::unexpected(error);
    }
    ::rewinddir(directory);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only a changed errno tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0) {
        return std::unexpected(std::error_code(readError, std::system_category()));
    }
    return names;
}

// Opens the folder `name` in `parent` for reading, never through a link.
UniqueFd openFolder(int parent, const std::string& name) {
    // O_NOFOLLOW makes a link in the name's place fail with ELOOP, and O_DIRECTORY makes anything
    // else that is not a folder fail with ENOTDIR.
    return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
    // write may take fewer bytes than asked, so the loop moves on by what was written and retries
    // a call interrupted by a signal.
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Everything `from` holds, into `to`.
bool copyContents(int from, int to) {
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

// One copy: the source side read below the tree, the destination side written where only
// the installing user can write.
struct Copy {
    // Descriptor of the folder that holds the source; sourceName is looked up relative to it.
    int sourceParent;
    std::string sourceName;
    fs::path item; // below the tree, for refusals and source errors
    // Descriptor of the folder the copy is created in, so the copy lands in the folder that was
    // opened, whatever its path names later.
    int destinationParent;
    std::string destinationName;
    fs::path destination; // for destination errors
    // Owner and group that every created entry is given.
    Ownership owner;
};

// Copies a regular file from the descriptor whose kind was checked; `mode` or else the
// source's mode masked.
Result copyRegularFile(const Copy& copy, std::optional<mode_t> mode, std::string_view notRegular) {
    // O_NONBLOCK: a FIFO put in the file's place cannot hold the open up.
    const UniqueFd source(
        ::openat(copy.sourceParent, copy.sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid()) {
        // With O_NOFOLLOW, ELOOP means the name is a link, which is a refusal rather than a system
        // error.
        if (errno == ELOOP) {
            return std::unexpected(refusal(copy.item, notRegular));
        }
        return std::unexpected(systemError(lastError(), copy.item));
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) {
        return std::unexpected(systemError(lastError(), copy.item));
    }
    // A FIFO, device or socket opens without blocking but is not regular, so it is refused here.
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(refusal(copy.item, notRegular));
    }
    // O_EXCL never opens an existing entry, and 0600 keeps the file private until its owner and
    // mode are set. Without a given mode, a source of 04775 ends as 0755 and one of 0666 as 0644.
    const UniqueFd destination(::openat(copy.destinationParent, copy.destinationName.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!destination.valid()) {
        return std::unexpected(systemError(lastError(), copy.destination));
    }
    if (!copyContents(source.get(), destination.get())) {
        return std::unexpected(systemError(lastError(), copy.destination));
    }
    // Owner first: a change of owner clears the set-ID bits, the mode then is final.
    if (::fchown(destination.get(), copy.owner.uid, copy.owner.gid) != 0 ||
        ::fchmod(destination.get(), mode.value_or(status.st_mode & mostFileMode)) != 0) {
        return std::unexpected(systemError(lastError(), copy.destination));
    }
    return {};
}

// Declared ahead because copyFolder and copyEntry call each other for nested folders.
Result copyEntry(const Copy& copy);

Result copyFolder(const Copy& copy) {
    const UniqueFd source = openFolder(copy.sourceParent, copy.sourceName);
    if (!source.valid()) {
        // ELOOP or ENOTDIR means the entry examined as a folder is now a link or something else,
        // and that is refused.
        return std::unexpected(errno == ELOOP || errno == ENOTDIR ? refusal(copy.item, notInstallable)
                                                                  : systemError(lastError(), copy.item));
    }
    // The new folder stays 0700 until all its contents are copied, so only its owner can enter it
    // while it is partly filled. mkdirat fails if the name already exists.
    if (::mkdirat(copy.destinationParent, copy.destinationName.c_str(), 0700) != 0) {
        return std::unexpected(systemError(lastError(), copy.destination));
    }
    const UniqueFd destination = openFolder(copy.destinationParent, copy.destinationName);
    if (!destination.valid() || ::fchown(destination.get(), copy.owner.uid, copy.owner.gid) != 0) {
        return std::unexpected(systemError(lastError(), copy.destination));
    }
    const auto names = namesIn(source.get());
    if (!names) {
        return std::unexpected(systemError(names.error(), copy.item));
    }
    // The first entry that fails stops the copy, and what was already copied is left in place.
    for (const auto& name : *names) {
        if (auto copied = copyEntry({source.get(), name, copy.item / name, destination.get(), name,
                                     copy.destination / name, copy.owner});
            !copied) {
            return copied;
        }
    }
    if (::fchmod(destination.get(), folderMode) != 0) {
        return std::unexpected(systemError(lastError(), copy.destination));
    }
    return {};
}

Result copyEntry(const Copy& copy) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link is copied as a link and never as what
    // it points to.
    if (::fstatat(copy.sourceParent, copy.sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(systemError(lastError(), copy.item));
    }
    if (S_ISDIR(status.st_mode)) {
        return copyFolder(copy);
    }
    if (S_ISLNK(status.st_mode)) {
        const auto text = linkText(copy.sourceParent, copy.sourceName);
        if (!text) {
            return std::unexpected(systemError(lastError(), copy.item));
        }
        // The link text is copied unchanged, and AT_SYMLINK_NOFOLLOW gives the owner to the new
        // link, not to its target.
        if (::symlinkat(text->c_str(), copy.destinationParent, copy.destinationName.c_str()) != 0 ||
            ::fchownat(copy.destinationParent, copy.destinationName.c_str(), copy.owner.uid, copy.owner.gid,
                       AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(systemError(lastError(), copy.destination));
        }
        return {};
    }
    // Every other kind goes to copyRegularFile, which refuses anything but a regular file as not
    // installable.
    return copyRegularFile(copy, std::nullopt, notInstallable);
}

} // namespace

Ownership Ownership::ofThisProcess() {
    // The effective ids, the ones this process acts with.
    return {::geteuid(), ::getegid()};
}

std::expected<FolderTree, HelperError> FolderTree::open(const fs::path& folder) {
    // There is no O_NOFOLLOW here: the top folder may be reached through a link, and only what
    // lies below it is checked.
    UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.valid()) {
        return std::unexpected(systemError(lastError(), folder));
    }
    return FolderTree(std::move(descriptor), folder);
}

namespace {

// The folder holding `item` below `top`, reached one real folder at a time; a link in the way
// is refused.
std::expected<UniqueFd, HelperError> openParentOf(int top, const fs::path& item) {
    // The walk works on its own duplicate of the top descriptor and replaces it with each folder
    // it reaches, so the tree's own descriptor is never moved or closed.
    UniqueFd parent(::dup(top));
    fs::path reached;
    // Only the parent's components are walked; the caller looks up the item's own name in the
    // returned folder. An item with no parent part gets the top itself.
    for (const auto& component : componentsOf(item.parent_path().string())) {
        reached /= component;
        struct stat status {};
        // The lstat check turns a link into a refusal, and O_NOFOLLOW in openFolder still catches
        // a link swapped in between the two calls.
        if (::fstatat(parent.get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            return std::unexpected(refusal(item, linkInPath));
        }
        UniqueFd next = openFolder(parent.get(), component);
        if (!next.valid()) {
            return std::unexpected(errno == ELOOP ? refusal(item, linkInPath)
                                                  : systemError(lastError(), reached));
        }
        parent = std::move(next);
    }
    // Reached only when the first dup failed and there was nothing to walk.
    if (!parent.valid()) {
        return std::unexpected(systemError(lastError(), item));
    }
    return parent;
}

// Runs `step` on the copy of `item` (below `top`) to `destination`, with the folders of both
// open for it.
template <typename Step>
Result withFoldersOpen(int top, const fs::path& item, const fs::path& destination, Ownership owner,
                       Step step) {
    auto parent = openParentOf(top, item);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    // Unlike the source side, the destination's parent is opened by path and follows links.
    const UniqueFd destinationParent(
        ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationParent.valid()) {
        return std::unexpected(systemError(lastError(), destination.parent_path()));
    }
    return step(Copy{parent->get(), item.filename().string(), item, destinationParent.get(),
                     destination.filename().string(), destination, owner});
}

} // namespace

std::expected<std::map<std::string, FolderTree::Entry>, HelperError>
FolderTree::entriesOf(const fs::path& item) const {
    // Keys are the items' paths as strings, which std::map keeps in byte order.
    std::map<std::string, Entry> entries;
    auto parent = openParentOf(folder_.get(), item);
    if (!parent) {
        // A missing folder on the way is a missing item, which is not this check's to report.
        if (parent.error().domain == posixErrorDomain && parent.error().code == ENOENT) {
            return entries;
        }
        return std::unexpected(parent.error());
    }
    struct stat status {};
    // A missing item also gives an empty map.
    if (::fstatat(parent->get(), item.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return entries;
        }
        return std::unexpected(systemError(lastError(), item));
    }
    // Gathered first and judged in the byte order of their paths, so that of several faults
    // the same one is named every time.
    entries[item.string()] = {status.st_mode, status.st_uid, status.st_gid};
    // Folders wait here to be listed. Each is opened when found and taken from the back, so the
    // walk goes depth first, while the map sets the final order.
    std::vector<std::pair<UniqueFd, fs::path>> folders;
    if (S_ISDIR(status.st_mode)) {
        folders.emplace_back(openFolder(parent->get(), item.filename().string()), item);
    }
    while (!folders.empty()) {
        auto [folder, path] = std::move(folders.back());
        folders.pop_back();
        // A folder that could not be opened when found is reported when its turn comes.
        if (!folder.valid()) {
            return std::unexpected(systemError(lastError(), path));
        }
        const auto names = namesIn(folder.get());
        if (!names) {
            return std::unexpected(systemError(names.error(), path));
        }
        for (const auto& name : *names) {
            if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(systemError(lastError(), path / name));
            }
            entries[(path / name).string()] = {status.st_mode, status.st_uid, status.st_gid};
            if (S_ISDIR(status.st_mode)) {
                folders.emplace_back(openFolder(folder.get(), name), path / name);
            }
        }
    }
    return entries;
}

Result FolderTree::checkItem(const fs::path& item) const {
    // Without an owner, only kinds and link targets are judged, and a missing item passes.
    return checkEntries(item, std::nullopt);
}

Result FolderTree::checkInstalled(const fs::path& item, Ownership owner) const {
    // With an owner, the item must exist, and every entry must also have that owner and group and
    // a fitting mode.
    return checkEntries(item, owner);
}

Result FolderTree::checkEntries(const fs::path& item, std::optional<Ownership> owner) const {
    const auto entries = entriesOf(item);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    if (owner && entries->empty()) {
        return std::unexpected(refusal(item, "it is missing"));
    }
    for (const auto& [path, entry] : *entries) {
        // A link passes only when leadsInside resolves it within the tree.
        if (S_ISLNK(entry.mode) && !leadsInside(path)) {
            return std::unexpected(refusal(path, leadsOut));
        }
        if (!S_ISLNK(entry.mode) && !S_ISDIR(entry.mode) && !S_ISREG(entry.mode)) {
            return std::unexpected(refusal(path, notInstallable));
        }
        if (!owner) {
            continue;
        }
        if (entry.uid != owner->uid || entry.gid != owner->gid) {
            return std::unexpected(refusal(path, "it does not belong to the installing user"));
        }
        const mode_t permissions = entry.mode & 07777;
        // Folders must be exactly 0755. Files may have any of its bits but no other: 0644 passes,
        // while 0775 and 04755 are refused.
        if ((S_ISDIR(entry.mode) && permissions != folderMode) ||
            (S_ISREG(entry.mode) && (permissions & ~mostFileMode) != 0)) {
            return std::unexpected(refusal(path, "its mode lets others change it or run it as its owner"));
        }
    }
    return {};
}

Result FolderTree::checkFile(const fs::path& item) const {
    auto parent = openParentOf(folder_.get(), item);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    struct stat status {};
    if (::fstatat(parent->get(), item.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing file passes; anything else at that name must be a regular file. Unlike in
        // entriesOf, a missing folder on the way is returned as an error here.
        return errno == ENOENT ? Result{} : std::unexpected(systemError(lastError(), item));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(refusal(item, "it is not a regular file"));
    }
    return {};
}

Result FolderTree::copyItem(const fs::path& item, const fs::path& destination, Ownership owner) const {
    // copyEntry takes whatever kind the item is and recurses into folders.
    return withFoldersOpen(folder_.get(), item, destination, owner, copyEntry);
}

Result FolderTree::copyFile(const fs::path& item, const fs::path& destination, mode_t mode,
                            Ownership owner) const {
    // The given mode replaces the source's, and anything but a regular file is refused.
    return withFoldersOpen(folder_.get(), item, destination, owner, [mode](const Copy& copy) {
        return copyRegularFile(copy, mode, "it is not a regular file");
    });
}

bool FolderTree::leadsInside(const fs::path& link) const {
    // `resolved` only ever holds names of real folders (or of nothing), because every link
    // met is replaced by its own text at once; so ".." in it is the real parent.
    std::vector<std::string> resolved;
    // The walk starts from the link's own folder: "a/b/l" starts with a and b.
    for (auto& component : componentsOf(link.parent_path().string())) {
        resolved.push_back(std::move(component));
    }
    std::deque<std::string> pending;
    std::string linkToExpand = link.string();
    // The count starts at 1 for the link itself. Past 40 links the answer is no, where the kernel
    // would fail with ELOOP.
    for (int linksFollowed = 1; linksFollowed <= mostLinksFollowed; ++linksFollowed) {
        const auto text = linkText(folder_.get(), linkToExpand);
        // An unreadable link, an empty text or an absolute target is never counted as inside.
        if (!text || text->empty() || text->starts_with('/')) {
            return false;
        }
        const auto components = componentsOf(*text);
        // The text replaces the link's name, so it goes in front of whatever remains of an earlier
        // link's text.
        pending.insert(pending.begin(), components.begin(), components.end());
        std::optional<std::string> nextLink;
        while (!pending.empty() && !nextLink) {
            std::string component = std::move(pending.front());
            pending.pop_front();
            if (component == "..") {
                if (resolved.empty()) {
                    // ".." above the top leaves the tree: for "a/b/l" with the text "../../../x",
                    // a and b are popped and the third ".." finds nothing.
                    return false;
                }
                resolved.pop_back();
                continue;
            }
            resolved.push_back(std::move(component));
            const std::string path = joined(resolved);
            struct stat status {};
            // A component that is not a link, or does not exist, stays. A link is taken out and
            // its text is expanded next, from its own folder: "a/b/l" with "../c" resolves to a/c,
            // and when a/c is no link the answer is yes.
            if (::fstatat(folder_.get(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode)) {
                nextLink = path;
                resolved.pop_back();
            }
        }
        if (!nextLink) {
            // Every component is resolved without leaving the tree, including a target that does
            // not exist.
            return true;
        }
        linkToExpand = std::move(*nextLink);
    }
    return false;
}

} // namespace lumivane::privileged
