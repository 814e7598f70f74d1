#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace lumivane::privileged {

// Who is at the other end of a connection, as the kernel saw it when the peer connected.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // When the process started, in clock ticks since boot (the 22nd field of
    // /proc/<pid>/stat). Together with the pid it names one process: a pid that has been
    // reused by another process has another start time. Absent when the process was gone.
    std::optional<std::uint64_t> startTime;
    bool operator==(const PeerCredentials&) const = default;
};

// SO_PEERCRED of a connected Unix socket, and the start time of that process.
std::expected<PeerCredentials, std::error_code> readPeerCredentials(int socket);

// The start time from the text of a /proc/<pid>/stat file. The command name in the second
// field may hold spaces and parentheses, so the fields are counted from its last ')'.
std::optional<std::uint64_t> parseProcessStartTime(std::string_view statContents);

// Reads /proc/<pid>/stat (under `procRoot`).
std::optional<std::uint64_t> processStartTime(pid_t pid, std::string_view procRoot = "/proc");

} // namespace lumivane::privileged
