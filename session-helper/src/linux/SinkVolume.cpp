/*
 * Changes the default audio sink's volume or mute state by running wpctl if it is executable, else
 * pactl. Each run hands the child this process's streams through runInheritingStreams. Steps are
 * volumeStepPercent, and raising stops at 100 %. wpctl does this through its --limit option. pactl
 * does it in raiseWithPactl, which first reads the level and parses it with highestVolumePercent.
 * When neither tool is found, 1 is returned after a message.
 */
#include "lumivane/session/linux/SinkVolume.h"

#include "lumivane/session/ToolRunner.h"
#include "lumivane/support/Process.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace lumivane::session {

namespace {

// Built once when the program starts: a step of 5 would give "5%", used as "5%+" for wpctl and
// "-5%" or "+5%" for pactl.
const std::string stepText = std::to_string(volumeStepPercent) + "%";

std::string startFailurePrefix(const std::filesystem::path& tool) {
    return "Failed to run " + tool.string() + ": ";
}

} // namespace

// For each '%', scans back over the digits before it and keeps the largest number found. In
// "front-left: 42 / 65% / -11 dB, front-right: 40 / 61%", the first '%' gives 65, the second gives
// 61, and the result is 65. Text with no '%' preceded by digits gives nullopt.
std::optional<int> highestVolumePercent(std::string_view pactlOutput) {
    std::optional<int> highest;
    for (std::size_t percent = pactlOutput.find('%'); percent != std::string_view::npos;
         percent = pactlOutput.find('%', percent + 1)) {
        std::size_t start = percent;
        while (start > 0 && pactlOutput[start - 1] >= '0' && pactlOutput[start - 1] <= '9') {
            --start;
        }
        int value = 0;
        const auto digits = pactlOutput.substr(start, percent - start);
        if (digits.empty() ||
            std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
            continue;
        }
        // value_or(value) makes the first number found its own maximum.
        highest = std::max(highest.value_or(value), value);
    }
    return highest;
}

SinkVolume::SinkVolume(SinkVolumeTools tools, std::ostream& errors)
    : tools_(std::move(tools)), errors_(errors) {}

int SinkVolume::change(VolumeChange change) {
    // wpctl is tried first; pactl is used only when wpctl is not executable.
    if (support::isExecutableFile(tools_.wpctl)) {
        return changeWithWpctl(change);
    }
    if (support::isExecutableFile(tools_.pactl)) {
        return changeWithPactl(change);
    }
    errors_ << "Neither wpctl nor pactl found\n" << std::flush;
    return 1;
}

int SinkVolume::changeWithWpctl(VolumeChange change) {
    constexpr const char* sink = "@DEFAULT_AUDIO_SINK@";
    std::vector<std::string> arguments;
    switch (change) {
    case VolumeChange::up:
        // wpctl clamps to the limit itself: 1.0 is 100 %.
        arguments = {"set-volume", "--limit", "1.0", sink, stepText + "+"};
        break;
    case VolumeChange::down:
        // Lowering needs no limit, so only the up case passes --limit.
        arguments = {"set-volume", sink, stepText + "-"};
        break;
    case VolumeChange::toggleMute:
        arguments = {"set-mute", sink, "toggle"};
        break;
    }
    return runInheritingStreams(tools_.wpctl, arguments, startFailurePrefix(tools_.wpctl), errors_);
}

int SinkVolume::changeWithPactl(VolumeChange change) {
    constexpr const char* sink = "@DEFAULT_SINK@";
    switch (change) {
    case VolumeChange::up:
        return raiseWithPactl();
    case VolumeChange::down:
        // For pactl a leading "-" or "+" makes the step relative to the current volume.
        return runInheritingStreams(tools_.pactl, {"set-sink-volume", sink, "-" + stepText},
                                    startFailurePrefix(tools_.pactl), errors_);
    case VolumeChange::toggleMute:
        return runInheritingStreams(tools_.pactl, {"set-sink-mute", sink, "toggle"},
                                    startFailurePrefix(tools_.pactl), errors_);
    }
    // Reached only for a value outside the enumerators.
    return 1;
}

int SinkVolume::raiseWithPactl() {
    // pactl has no limit of its own: read the level first so a step never passes 100 %.
    errors_.flush();
    const auto current = support::runProcess({.program = tools_.pactl,
                                              .arguments = {"get-sink-volume", "@DEFAULT_SINK@"},
                                              .standardOutput = support::StreamMode::pipe});
    if (!current) {
        errors_ << startFailurePrefix(tools_.pactl) << current.error().message() << '\n' << std::flush;
        return 1;
    }
    // A nonzero exit from pactl is passed on as this method's result, and no change is made.
    if (current->exitStatus != 0) {
        return current->exitStatus;
    }
    const auto percent = highestVolumePercent(current->standardOutput);
    if (!percent) {
        errors_ << "Could not read the volume of the default sink from pactl\n" << std::flush;
        return 1;
    }
    // With a step of 5, a current level of 97 gives 102, which is over 100, so the absolute "100%"
    // is used. A level of 95 gives exactly 100 and uses "+5%". The loudest channel decides.
    const std::string target = *percent + volumeStepPercent > 100 ? "100%" : "+" + stepText;
    return runInheritingStreams(tools_.pactl, {"set-sink-volume", "@DEFAULT_SINK@", target},
                                startFailurePrefix(tools_.pactl), errors_);
}

} // namespace lumivane::session
