#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace lumivane::session {

// The media keys the tool accepts. The helper links nothing of the application, so it keeps
// its own copy of the words; a test holds them equal to the API's media-key names.
enum class MediaKey { play, pause, stop, next, previous, volumeUp, volumeDown, mute };

inline constexpr std::array<std::pair<MediaKey, std::string_view>, 8> mediaKeyWords{{
    {MediaKey::play, "play"},
    {MediaKey::pause, "pause"},
    {MediaKey::stop, "stop"},
    {MediaKey::next, "next"},
    {MediaKey::previous, "previous"},
    {MediaKey::volumeUp, "volume-up"},
    {MediaKey::volumeDown, "volume-down"},
    {MediaKey::mute, "mute"},
}};

// Exact, case-sensitive match against the eight words.
std::optional<MediaKey> mediaKeyFromWord(std::string_view word);
std::string_view mediaKeyWord(MediaKey key);

} // namespace lumivane::session
