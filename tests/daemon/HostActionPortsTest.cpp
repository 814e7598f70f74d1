/*
 * Checks HostActionPorts without touching the machine: where it expects the helper, and that a
 * freshly built host reports nothing held or pending and can be shut down twice.
 */
#include "lumivane/daemon/actions/HostActionPorts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::daemon::actions {
namespace {

TEST(HostActionPorts, FindsTheHelperBesideTheExecutable) {
    // canonical resolves the /proc/self/exe link to the test binary's real path, so the helper is
    // expected in that same folder.
    const auto executable = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(helperBesideExecutable(), executable.parent_path() / "lvs-helper");
}

// Built and stopped without a request: nothing of the machine is asked or changed.
TEST(HostActionPorts, StartsWithNothingHeldOrPendingAndStopsTwice) {
    HostActionPorts host({.helper = "/nonexistent/lvs-helper"});
    const ActionPorts ports = host.ports();
    EXPECT_EQ(ports.keepAwake.current(), (KeepAwakeInfo{false, std::nullopt}));
    EXPECT_EQ(ports.power.pending(), std::nullopt);
    host.shutdown();
    host.shutdown();
    // ports was taken before shutdown and still refuses new holds after it.
    EXPECT_EQ(ports.keepAwake.apply(KeepAwakeDurationMode::indefinite()).error().kind,
              ActionErrorKind::serviceUnavailable);
}

} // namespace
} // namespace lumivane::daemon::actions
