#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace lumivane::testing {

// A process's resident memory as /proc/<pid>/status reports it, in KiB.
struct ProcessMemory {
    std::uint64_t residentKiB = 0;     // VmRSS
    std::uint64_t peakResidentKiB = 0; // VmHWM

    // Nothing when the process is gone or the file lacks either line.
    static std::optional<ProcessMemory> of(pid_t pid);
};

} // namespace lumivane::testing
