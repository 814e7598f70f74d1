// The host's screen-lock ways. The one place that picks a platform for them.
#include "lumivane/session/ScreenLocker.h"

#if defined(__APPLE__)
#include "lumivane/session/macos/MacOSScreenLockWays.h"
#else
#include "lumivane/session/linux/LinuxScreenLockWays.h"
#endif

namespace lumivane::session {

std::unique_ptr<ScreenLocker> makeHostScreenLocker(std::ostream& errors) {
#if defined(__APPLE__)
    return std::make_unique<ScreenLocker>(makeMacOSScreenLockWays(MacOSScreenLockPaths{}, errors));
#else
    LinuxScreenLockSettings settings;
    settings.sessionId = sessionIdFromEnvironment();
    return std::make_unique<ScreenLocker>(makeLinuxScreenLockWays(settings, errors));
#endif
}

} // namespace lumivane::session
