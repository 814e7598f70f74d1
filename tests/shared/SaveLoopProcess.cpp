#include "SaveLoopProcess.h"

#include <charconv>
#include <csignal>

namespace lumivane::testing {

SaveLoopProcess::SaveLoopProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                                 std::uint64_t firstRound)
    : firstRound_(firstRound), process_({.program = program,
                                         .arguments = {folder.string(), std::to_string(firstRound)},
                                         .captureOutput = true,
                                         .stopGrace = std::chrono::milliseconds(0)}) {}

bool SaveLoopProcess::waitForFirstRound(std::chrono::milliseconds timeout) {
    if (!lastReport_) {
        lastReport_ = process_.readOutputLine(timeout);
    }
    return lastReport_.has_value();
}

SaveLoopProcess::Ending SaveLoopProcess::kill() {
    process_.sendSignal(SIGKILL);
    const int status = process_.waitForExit(std::chrono::hours(1)).value_or(-1);
    // The process is gone, so its output ends after what it wrote. Each line is one write,
    // whole or absent; the last one is the last round complete.
    while (auto line = process_.readOutputLine(std::chrono::seconds(20))) {
        lastReport_ = std::move(line);
    }

    const bool killed = status == 128 + SIGKILL;
    Ending ending{.killed = killed, .exitStatus = killed ? 0 : status};
    std::uint64_t round = 0;
    if (lastReport_ &&
        std::from_chars(lastReport_->data(), lastReport_->data() + lastReport_->size(), round).ec ==
            std::errc()) {
        ending.lastRound = round;
        ending.roundsCompleted = round - firstRound_ + 1;
    }
    return ending;
}

} // namespace lumivane::testing
