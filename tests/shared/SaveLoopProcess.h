#pragma once

#include "lumivane/support/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumivane::testing {

// One run of lvs-shared-save-loop, with its report of complete rounds read through a pipe.
class SaveLoopProcess {
public:
    SaveLoopProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                    std::uint64_t firstRound);
    SaveLoopProcess(const SaveLoopProcess&) = delete;
    SaveLoopProcess& operator=(const SaveLoopProcess&) = delete;
    ~SaveLoopProcess();

    struct Ending {
        bool killed = false;                    // false: it exited by itself, which it never should
        int exitStatus = 0;                     // when not killed
        std::optional<std::uint64_t> lastRound; // the last round it reported complete
        std::uint64_t roundsCompleted = 0;
    };

    // SIGKILL, wait for the process, then read everything it reported.
    Ending kill();

private:
    std::uint64_t firstRound_;
    pid_t pid_ = -1;
    support::UniqueFd report_;
};

} // namespace lumivane::testing
