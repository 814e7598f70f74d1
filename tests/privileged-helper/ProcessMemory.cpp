/*
 * Reads a process's current and peak resident memory from /proc/<pid>/status, taking the VmRSS and
 * VmHWM lines, and yields a value only when both were found.
 */
#include "ProcessMemory.h"

#include <fstream>
#include <string>

namespace lumivane::testing {

std::optional<ProcessMemory> ProcessMemory::of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::optional<std::uint64_t> resident;
    std::optional<std::uint64_t> peak;
    std::string line;
    while (std::getline(status, line)) {
        // "VmRSS:	    1234 kB"
        const auto valueOf = [&] {
            // stoull skips the whitespace after the colon and stops at the unit, so "VmRSS:\t 1234
            // kB" gives 1234.
            return std::stoull(line.substr(line.find(':') + 1));
        };
        if (line.starts_with("VmRSS:")) {
            resident = valueOf();
        } else if (line.starts_with("VmHWM:")) {
            peak = valueOf();
        }
    }
    if (!resident || !peak) {
        return std::nullopt;
    }
    return ProcessMemory{*resident, *peak};
}

} // namespace lumivane::testing
