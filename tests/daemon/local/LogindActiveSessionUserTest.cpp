// Who is at the screen, asked of python3-dbusmock's logind on a private system bus.

#include "PrivateDBus.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/local/ActiveSessionUser.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::local {
namespace {

using testing::DBusMock;
using testing::PrivateBus;

TEST(LogindActiveSessionUserTest, TheUserOfSeat0sActiveSessionOrNobody) {
    testing::TemporaryDirectory directory;
    PrivateBus systemBus(directory / "system", dbus::BusKind::system);
    const auto atTheScreen = makeActiveSessionUser(systemBus.address());
    // No logind on the bus: nobody can be told to be there.
    EXPECT_EQ(atTheScreen->activeUid(), std::nullopt);

    const DBusMock logind(systemBus, "org.freedesktop.login1", {"--template", "logind"},
                          directory / "logind.log");
    ASSERT_TRUE(systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.DBus.Mock", "AddSeat", "s", "seat0"));
    // A seat without a session in front.
    EXPECT_EQ(atTheScreen->activeUid(), std::nullopt);

    // The display manager's login screen in front, under its own account: nobody logged in.
    ASSERT_TRUE(systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c0", "seat0",
                                        std::uint32_t{110}, "lightdm", 1));
    for (const char* sessionClass : {"greeter", "lock-screen"}) {
        ASSERT_TRUE(systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1/session/c0",
                                            "org.freedesktop.DBus.Properties", "Set", "ssv",
                                            "org.freedesktop.login1.Session", "Class", "s", sessionClass));
        EXPECT_EQ(atTheScreen->activeUid(), std::nullopt) << sessionClass;
    }

    // A user logs in: their session takes the seat.
    const auto added = systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c1",
                                               "seat0", std::uint32_t{1000}, "ann", 1);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(atTheScreen->activeUid(), std::optional<uid_t>(1000));

    // A session of another seat is not the one at this screen.
    ASSERT_TRUE(systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c2", "seat1",
                                        std::uint32_t{1001}, "bob", 1));
    EXPECT_EQ(atTheScreen->activeUid(), std::optional<uid_t>(1000));
}

} // namespace
} // namespace lumivane::daemon::local
