/*
 * Builds the macOS screen-lock ways in a fixed order, all sharing one error stream. The first is
 * the login framework call. The second runs the session tool with "-suspend". The third runs the
 * script runner with lockKeystrokeScript passed through "-e".
 */
#include "lumivane/session/macos/MacOSScreenLockWays.h"

#include "lumivane/session/ToolLockWay.h"
#include "lumivane/session/macos/LoginFrameworkLockWay.h"

namespace lumivane::session {

std::vector<std::unique_ptr<ScreenLockWay>> makeMacOSScreenLockWays(const MacOSScreenLockPaths& paths,
                                                                    std::ostream& errors) {
    std::vector<std::unique_ptr<ScreenLockWay>> ways;
    ways.push_back(std::make_unique<LoginFrameworkLockWay>(paths.loginFramework, errors));
    ways.push_back(
        std::make_unique<ToolLockWay>(paths.sessionTool, std::vector<std::string>{"-suspend"}, errors));
    ways.push_back(std::make_unique<ToolLockWay>(
        paths.scriptRunner, std::vector<std::string>{"-e", std::string(lockKeystrokeScript)}, errors));
    return ways;
}

} // namespace lumivane::session
