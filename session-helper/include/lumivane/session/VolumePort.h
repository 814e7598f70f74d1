#pragma once

#include <memory>
#include <ostream>

namespace lumivane::session {

enum class VolumeChange { up, down, toggleMute };

// One volume-key step, in percent of the output scale.
inline constexpr int volumeStepPercent = 6;

// Changes the output volume; gives the exit status of the tool that did it, 1 when no tool
// could run.
class VolumePort {
public:
    virtual ~VolumePort() = default;
    virtual int change(VolumeChange change) = 0;
};

// The host platform's volume backend.
std::unique_ptr<VolumePort> makeHostVolume(std::ostream& errors);

} // namespace lumivane::session
