// The host's volume backend. The one place that picks a platform for it.
#include "lumivane/session/VolumePort.h"

#if defined(__APPLE__)
#include "lumivane/session/macos/ScriptVolume.h"
#else
#include "lumivane/session/linux/SinkVolume.h"
#endif

namespace lumivane::session {

std::unique_ptr<VolumePort> makeHostVolume(std::ostream& errors) {
#if defined(__APPLE__)
    return std::make_unique<ScriptVolume>("/usr/bin/osascript", errors);
#else
    return std::make_unique<SinkVolume>(SinkVolumeTools{}, errors);
#endif
}

} // namespace lumivane::session
