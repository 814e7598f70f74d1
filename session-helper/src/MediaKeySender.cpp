/*
 * Routes each media key to one of two ports. Transport keys become PlaybackCommand sends, while
 * volume up, volume down and mute become VolumeChange requests. The port's status is returned
 * unchanged.
 */
#include "lumivane/session/MediaKeySender.h"

namespace lumivane::session {

MediaKeySender::MediaKeySender(PlaybackPort& playback, VolumePort& volume)
    : playback_(playback), volume_(volume) {}

int MediaKeySender::send(MediaKey key) {
    switch (key) {
    case MediaKey::play:
        return playback_.send(PlaybackCommand::play);
    case MediaKey::pause:
        return playback_.send(PlaybackCommand::pause);
    case MediaKey::stop:
        return playback_.send(PlaybackCommand::stop);
    case MediaKey::next:
        return playback_.send(PlaybackCommand::next);
    case MediaKey::previous:
        return playback_.send(PlaybackCommand::previous);
    case MediaKey::volumeUp:
        return volume_.change(VolumeChange::up);
    case MediaKey::volumeDown:
        return volume_.change(VolumeChange::down);
    case MediaKey::mute:
        return volume_.change(VolumeChange::toggleMute);
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer,
    // and reports it as failure 1.
    return 1;
}

} // namespace lumivane::session
