/*
 * Changes the macOS output volume or mute state by running the script runner with one AppleScript
 * line passed through "-e". volumeScript builds that line. Up and down add or subtract
 * volumeStepPercent from the current output volume, and mute flips the current muted state.
 */
#include "lumivane/session/macos/ScriptVolume.h"

#include "lumivane/session/ToolRunner.h"
#include "lumivane/support/Process.h"

namespace lumivane::session {

std::string volumeScript(VolumeChange change) {
    constexpr std::string_view raise =
        "set volume output volume ((output volume of (get volume settings)) + ";
    constexpr std::string_view lower =
        "set volume output volume ((output volume of (get volume settings)) - ";
    switch (change) {
    case VolumeChange::up:
        return std::string(raise) + std::to_string(volumeStepPercent) + ")";
    case VolumeChange::down:
        return std::string(lower) + std::to_string(volumeStepPercent) + ")";
    case VolumeChange::toggleMute:
        return "set volume output muted not (output muted of (get volume settings))";
    }
    // Reached only for a value outside the enumerators, which gives an empty script.
    return {};
}

ScriptVolume::ScriptVolume(std::filesystem::path scriptRunner, std::ostream& errors)
    : scriptRunner_(std::move(scriptRunner)), errors_(errors) {}

int ScriptVolume::change(VolumeChange change) {
    // When the runner is not executable, 1 is returned before any process is started.
    if (!support::isExecutableFile(scriptRunner_)) {
        errors_ << "osascript not found\n" << std::flush;
        return 1;
    }
    return runInheritingStreams(scriptRunner_, {"-e", volumeScript(change)},
                                "Failed to run osascript: ", errors_);
}

} // namespace lumivane::session
