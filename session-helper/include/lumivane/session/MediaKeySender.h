#pragma once

#include "lumivane/session/MediaKey.h"
#include "lumivane/session/PlaybackPort.h"
#include "lumivane/session/VolumePort.h"

namespace lumivane::session {

// Playback keys go to the playback port, volume keys to the volume port.
class MediaKeySender {
public:
    MediaKeySender(PlaybackPort& playback, VolumePort& volume);
    int send(MediaKey key);

private:
    PlaybackPort& playback_;
    VolumePort& volume_;
};

} // namespace lumivane::session
