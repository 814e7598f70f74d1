#pragma once

#include <memory>
#include <ostream>
#include <string_view>

namespace lumivane::session {

enum class PowerAssertionType {
    preventUserIdleDisplaySleep, // the display stays on
    preventUserIdleSystemSleep,  // the machine does not sleep for lack of user activity
};

// The name under which the holds appear in the system's lists.
inline constexpr std::string_view powerAssertionName = "Lumivane Server";

// Holds that keep the machine awake while the keep-awake run lasts.
//
// macOS backend (not written here: it needs IOKit from the Apple SDK). `create` calls
// IOPMAssertionCreateWithName with kIOPMAssertionTypePreventUserIdleDisplaySleep
// ("PreventUserIdleDisplaySleep") or kIOPMAssertionTypePreventUserIdleSystemSleep
// ("PreventUserIdleSystemSleep"), level kIOPMAssertionLevelOn (255) and the name above,
// keeps the returned IOPMAssertionID per type (0 meaning none) and reports success only for
// kIOReturnSuccess (0). `release` calls IOPMAssertionRelease for a non-zero identifier and
// sets it back to 0. Both run on the main thread.
//
// Linux backend (LinuxPowerAssertions): the display hold is an
// org.freedesktop.ScreenSaver.Inhibit cookie, the system hold a logind "idle" inhibitor.
class PowerAssertions {
public:
    virtual ~PowerAssertions() = default;
    // True when the hold exists afterwards. A failure writes its reason to the backend's
    // diagnostics stream.
    virtual bool create(PowerAssertionType type) = 0;
    // Releases the hold if it is held; releasing what is not held does nothing.
    virtual void release(PowerAssertionType type) = 0;
};

// The host platform's holds.
std::unique_ptr<PowerAssertions> makeHostPowerAssertions(std::ostream& errors);

} // namespace lumivane::session
