#pragma once

#include <memory>
#include <ostream>
#include <string_view>

namespace lumivane::session {

enum class PlaybackCommand { play, pause, stop, next, previous };

// Sends one playback command to the session's media player; gives 0 when it was delivered
// and 1 otherwise, after writing the reason to its diagnostics stream.
class PlaybackPort {
public:
    virtual ~PlaybackPort() = default;
    virtual int send(PlaybackCommand command) = 0;
};

// The host platform's playback backend. firstArgument: the program's argv[0].
std::unique_ptr<PlaybackPort> makeHostPlayback(std::string_view firstArgument, std::ostream& errors);

} // namespace lumivane::session
