// The host's playback backend. The one place that picks a platform for it.
#include "lumivane/session/PlaybackPort.h"

#if defined(__APPLE__)
#include "lumivane/session/macos/MediaRemoteAdapter.h"

#include <cstdint>
#include <cstdlib>
#include <mach-o/dyld.h>
#include <vector>
#else
#include "lumivane/session/linux/MprisPlayback.h"
#endif

namespace lumivane::session {

#if defined(__APPLE__)
namespace {
// The first call passes a null buffer only to learn the needed size. The buffer then gets one
// extra zeroed byte so the path always ends in a NUL. A non-zero answer from the second call
// yields nullopt.
std::optional<std::filesystem::path> runningExecutablePath() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(buffer.data());
}
} // namespace
#endif

std::unique_ptr<PlaybackPort> makeHostPlayback(std::string_view firstArgument, std::ostream& errors) {
#if defined(__APPLE__)
    // The adapter search gets up to three hints: a directory from the environment variable when it
    // is set, the running executable's path, and argv[0]. "/usr/bin/perl" is handed over as the
    // runner for the adapter.
    MediaRemoteAdapterSearch search;
    if (const char* directory = std::getenv(std::string(mediaRemoteAdapterDirectoryVariable).c_str())) {
        search.environmentDirectory = directory;
    }
    search.executablePath = runningExecutablePath();
    search.firstArgument = std::string(firstArgument);
    return std::make_unique<MediaRemoteAdapterPlayback>(std::move(search), "/usr/bin/perl", errors);
#else
    (void)firstArgument;
    // Elsewhere playback goes over the default session bus, since the endpoint has no explicit
    // address, and argv[0] is not needed.
    return std::make_unique<MprisPlayback>(dbus::DBusEndpoint{dbus::BusKind::session, std::nullopt}, errors);
#endif
}

} // namespace lumivane::session
