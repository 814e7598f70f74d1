#pragma once

#include "lumivane/session/MediaKey.h"

#include <cstdint>
#include <optional>

namespace lumivane::session {

// The three things the tool can do, each returning the process exit status.
class SessionActions {
public:
    virtual ~SessionActions() = default;
    virtual int lockScreen() = 0;
    // limitSeconds: a positive number of seconds, or none for "until a stop signal".
    virtual int keepAwake(std::optional<std::int64_t> limitSeconds) = 0;
    virtual int sendMediaKey(MediaKey key) = 0;
};

} // namespace lumivane::session
