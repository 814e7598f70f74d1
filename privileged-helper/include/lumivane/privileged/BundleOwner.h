#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace lumivane::privileged {

// Who can change an application bundle, and so decide what root runs once it is installed:
// its unit's command line and its binaries.
struct BundleOwner {
    // Every folder from the bundle up to / is a real folder (no link on the way) that belongs
    // to root and that neither its group nor others may write: only root can change it, as
    // with a bundle the system's package placed.
    bool onlyRootCanChange = false;
    // The bundle folder's owner, "<name> (uid <n>)" or "uid <n>", for an administrator to read;
    // "an unknown user" when the bundle cannot be looked at.
    std::string owner;

    // `root` is the uid the folders must belong to (root's own but in tests).
    static BundleOwner of(const std::filesystem::path& bundle, uid_t root = 0);
};

} // namespace lumivane::privileged
