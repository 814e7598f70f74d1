// The host's power assertions. The one place that picks a platform for them.
#include "lumivane/session/PowerAssertions.h"

#if defined(__APPLE__)
#error                                                                                                       \
    "The IOKit power assertions need the Apple SDK and are not written yet; PowerAssertions.h says what they do."
#else
#include "lumivane/session/linux/LinuxPowerAssertions.h"
#endif

namespace lumivane::session {

std::unique_ptr<PowerAssertions> makeHostPowerAssertions(std::ostream& errors) {
    return std::make_unique<LinuxPowerAssertions>(LinuxPowerAssertionSettings{}, errors);
}

} // namespace lumivane::session
