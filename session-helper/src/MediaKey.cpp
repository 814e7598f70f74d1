/*
 * Maps media keys to and from their command-line words through the one mediaKeyWords table, so
 * both directions always agree.
 */
#include "lumivane/session/MediaKey.h"

#include <algorithm>

namespace lumivane::session {

std::optional<MediaKey> mediaKeyFromWord(std::string_view word) {
    const auto found =
        std::ranges::find_if(mediaKeyWords, [word](const auto& entry) { return entry.second == word; });
    if (found == mediaKeyWords.end()) {
        return std::nullopt;
    }
    return found->first;
}

// The find_if result is dereferenced without an end check, so every MediaKey must have a row in
// mediaKeyWords.
std::string_view mediaKeyWord(MediaKey key) {
    return std::ranges::find_if(mediaKeyWords, [key](const auto& entry) { return entry.first == key; })
        ->second;
}

} // namespace lumivane::session
