#pragma once

#include "lumivane/session/ScreenLockWay.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

namespace lumivane::session {

struct MacOSScreenLockPaths {
    std::filesystem::path loginFramework =
        "/System/Library/PrivateFrameworks/login.framework/Versions/Current/login";
    std::filesystem::path sessionTool =
        "/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession";
    std::filesystem::path scriptRunner = "/usr/bin/osascript";
};

// Control-Command-Q, the system's own shortcut for locking the screen.
inline constexpr std::string_view lockKeystrokeScript =
    R"(tell application "System Events" to keystroke "q" using {control down, command down})";

// The login framework, then the session tool with "-suspend", then the keystroke script.
std::vector<std::unique_ptr<ScreenLockWay>> makeMacOSScreenLockWays(const MacOSScreenLockPaths& paths,
                                                                    std::ostream& errors);

} // namespace lumivane::session
