#pragma once

#include "lumivane/support/UniqueFd.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace lumivane::privileged {

// Who is at the other end of a connection, as the kernel saw it when the peer connected.
//
// A pid alone does not name a process for long: the caller may end after sending its
// request, and its pid be given to another user's process before the helper asks about it.
// So the connected process is held by a pidfd where the kernel offers one (SO_PEERPIDFD):
// while that process lives, its pid names it alone, and when it has ended the handle says so.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0; // effective, when it connected
    gid_t gid = 0;
    // When the process started, in clock ticks since boot (the 22nd field of
    // /proc/<pid>/stat), read while the process was known to be the one that connected.
    // Absent when it had ended.
    std::optional<std::uint64_t> startTime;
    // The connected process itself; null where the kernel has no SO_PEERPIDFD.
    std::shared_ptr<const support::UniqueFd> processHandle;
    // When the helper took the connection, in clock ticks since boot: the caller connected no
    // later.
    std::uint64_t acceptedAt = 0;
    bool operator==(const PeerCredentials&) const = default;
};

// SO_PEERCRED and SO_PEERPIDFD of a connected Unix socket, and the start time of that process
// (read under `procRoot`).
std::expected<PeerCredentials, std::error_code> readPeerCredentials(int socket,
                                                                    std::string_view procRoot = "/proc");

// Whether the process `caller` names is still the one that connected, and why not:
// - with a process handle, when that process has not ended;
// - without one, when the process now at the pid has the start time read on accepting,
//   started no later than that, and belongs to the uid it connected with.
// A pid reused by another process is refused either way (without a handle, only when the
// reuse gave it to another user or happened after the accept).
std::expected<void, std::string> confirmStillConnected(const PeerCredentials& caller,
                                                       std::string_view procRoot = "/proc");

// True when the process of a pidfd has ended.
bool processHasEnded(int processHandle);

// Clock ticks since boot now, in the unit and on the clock of process start times.
std::uint64_t bootClockTicks();

// The start time from the text of a /proc/<pid>/stat file. The command name in the second
// field may hold spaces and parentheses, so the fields are counted from its last ')'.
std::optional<std::uint64_t> parseProcessStartTime(std::string_view statContents);

// Reads /proc/<pid>/stat (under `procRoot`).
std::optional<std::uint64_t> processStartTime(pid_t pid, std::string_view procRoot = "/proc");

// The effective uid in /proc/<pid>/status (under `procRoot`).
std::optional<uid_t> processEffectiveUid(pid_t pid, std::string_view procRoot = "/proc");

} // namespace lumivane::privileged
