#pragma once

#include "lumivane/session/ScreenLockWay.h"

#include <filesystem>
#include <ostream>

namespace lumivane::session {

// Locks through the login framework's "SACLockScreenImmediate" (no arguments, a 32-bit
// status), loaded with dlopen for the one call and unloaded after it.
class LoginFrameworkLockWay : public ScreenLockWay {
public:
    LoginFrameworkLockWay(std::filesystem::path library, std::ostream& errors);
    std::optional<std::int32_t> attempt() override;

private:
    std::filesystem::path library_;
    std::ostream& errors_;
};

} // namespace lumivane::session
