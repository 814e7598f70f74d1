#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::testing {

// One run of lvs-shared-save-loop, with its report of complete rounds read from its standard
// output.
class SaveLoopProcess {
public:
    SaveLoopProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                    std::uint64_t firstRound);

    struct Ending {
        bool killed = false;                    // false: it exited by itself, which it never should
        int exitStatus = 0;                     // when not killed
        std::optional<std::uint64_t> lastRound; // the last round it reported complete
        std::uint64_t roundsCompleted = 0;
    };

    // Waits until the process has reported its first complete round; false on timeout.
    bool waitForFirstRound(std::chrono::milliseconds timeout);

    // SIGKILL, wait for the process, then read everything it reported.
    Ending kill();

private:
    std::uint64_t firstRound_;
    // The last complete line of the report read so far.
    std::optional<std::string> lastReport_;
    ChildProcess process_;
};

} // namespace lumivane::testing
