#pragma once

#include "lumivane/session/VolumePort.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

namespace lumivane::session {

struct SinkVolumeTools {
    std::filesystem::path wpctl = "/usr/bin/wpctl";
    std::filesystem::path pactl = "/usr/bin/pactl";
};

// The highest channel volume, in percent, in the output of "pactl get-sink-volume".
std::optional<int> highestVolumePercent(std::string_view pactlOutput);

// Volume of the default output through WirePlumber's wpctl on @DEFAULT_AUDIO_SINK@, or,
// where wpctl is not installed, PulseAudio's pactl on @DEFAULT_SINK@. Steps of
// volumeStepPercent, never above 100 %; gives the tool's exit status.
class SinkVolume : public VolumePort {
public:
    SinkVolume(SinkVolumeTools tools, std::ostream& errors);
    int change(VolumeChange change) override;

private:
    int changeWithWpctl(VolumeChange change);
    int changeWithPactl(VolumeChange change);
    int raiseWithPactl();

    SinkVolumeTools tools_;
    std::ostream& errors_;
};

} // namespace lumivane::session
