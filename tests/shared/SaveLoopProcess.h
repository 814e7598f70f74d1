#pragma once

#include "lumivane/support/UniqueFd.h"

#include <chrono>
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

    // Waits until the process has reported its first complete round; false on timeout.
    bool waitForFirstRound(std::chrono::milliseconds timeout);

    // SIGKILL, wait for the process, then read everything it reported.
    Ending kill();

private:
    // Appends what the pipe holds to reported_; false once it has ended.
    bool readReport();

    std::uint64_t firstRound_;
    std::string reported_;
    pid_t pid_ = -1;
    support::UniqueFd report_;
};

} // namespace lumivane::testing
