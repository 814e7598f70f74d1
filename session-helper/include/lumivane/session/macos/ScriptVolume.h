#pragma once

#include "lumivane/session/VolumePort.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace lumivane::session {

// The scripting runner's text for a volume change.
std::string volumeScript(VolumeChange change);

// Volume through the scripting runner ("osascript -e <script>"); gives the runner's own
// exit status.
class ScriptVolume : public VolumePort {
public:
    ScriptVolume(std::filesystem::path scriptRunner, std::ostream& errors);
    int change(VolumeChange change) override;

private:
    std::filesystem::path scriptRunner_;
    std::ostream& errors_;
};

} // namespace lumivane::session
