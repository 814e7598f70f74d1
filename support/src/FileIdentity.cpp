/*
 * Fills a FileIdentity from a stat record. Both lookups fall back to the default value, with
 * exists false and every field zero, so any two failed lookups compare equal.
 */
#include "lumivane/support/FileIdentity.h"

namespace lumivane::support {

namespace {

// 2 seconds and 5 nanoseconds give 2000000005, so times that differ by less than a second still
// differ.
long long nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + static_cast<long long>(time.tv_nsec);
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& status) {
    return FileIdentity{
        .exists = true,
        .device = static_cast<unsigned long long>(status.st_dev),
        .inode = static_cast<unsigned long long>(status.st_ino),
        .size = static_cast<long long>(status.st_size),
        .modifiedNanoseconds = nanoseconds(status.st_mtim),
        .changedNanoseconds = nanoseconds(status.st_ctim),
    };
}

FileIdentity FileIdentity::ofPath(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return FileIdentity{};
    }
    return of(status);
}

FileIdentity FileIdentity::ofDescriptor(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return FileIdentity{};
    }
    return of(status);
}

} // namespace lumivane::support
