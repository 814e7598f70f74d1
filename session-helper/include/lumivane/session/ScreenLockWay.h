#pragma once

#include <cstdint>
#include <optional>

namespace lumivane::session {

// One way of locking the screen. An attempt ends with a status (0 meaning the screen is
// locked) or with none when the way is not available here. A way writes its own
// diagnostics; a failed way changes nothing that another way would have to undo.
class ScreenLockWay {
public:
    virtual ~ScreenLockWay() = default;
    virtual std::optional<std::int32_t> attempt() = 0;
};

} // namespace lumivane::session
