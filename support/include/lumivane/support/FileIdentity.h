#pragma once

#include <filesystem>
#include <sys/stat.h>

namespace lumivane::support {

// What tells one state of a file from another without reading it: which file it is (device,
// inode), its size and its change times. Any write, truncation, replacement, mode or owner
// change gives a different identity, so comparing two of them is a cheap "did it change?".
struct FileIdentity {
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNanoseconds = 0;
    long long changedNanoseconds = 0;

    // Of the path itself, a link not followed (so a dangling link has one); no identity
    // (exists false) when nothing is there.
    static FileIdentity ofPath(const std::filesystem::path& path);
    // Of an open file.
    static FileIdentity ofDescriptor(int fd);
    static FileIdentity of(const struct stat& status);

    bool operator==(const FileIdentity&) const = default;
};

} // namespace lumivane::support
