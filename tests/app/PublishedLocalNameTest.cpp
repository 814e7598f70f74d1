// The published name comes from avahi-daemon (python3-dbusmock standing in on a bus of the
// test's own): its name while its server runs, none while it is starting, missing or broken.

#include "PublishedLocalName.h"

#include "MockedSystemService.h"
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

const QString avahi = QStringLiteral("org.freedesktop.Avahi");
const QString server = QStringLiteral("org.freedesktop.Avahi.Server");

TEST(PublishedLocalNameTest, AvahisNameOnlyWhileItsServerRuns) {
    struct Case {
        const char* what;
        QString state;
        QString published;
    };
    const Case cases[] = {
        {"running, with the name it settled on", "ret = 2", "desk-2.local"},
        {"registering: the name is not established yet", "ret = 1", ""},
        {"in a name collision", "ret = 3", ""},
        {"failing to answer", "raise dbus.exceptions.DBusException('broken', name='org.example.Error')", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        testing::TemporaryDirectory directory;
        testing::MockedSystemService mock(directory.path(), avahi,
                                          {avahi.toStdString(), "/", server.toStdString()});
        mock.addMethod(avahi, server, "GetState", "", "i", row.state);
        mock.addMethod(avahi, server, "GetHostNameFqdn", "", "s", "ret = 'desk-2.local'");
        EXPECT_EQ(avahiPublishedLocalName(mock.connection()), row.published);
    }
}

TEST(PublishedLocalNameTest, NoNameWithoutAvahiOnTheBus) {
    testing::TemporaryDirectory directory;
    // A bus on which something else runs, but no avahi-daemon.
    testing::MockedSystemService other(directory.path(), "org.example.Other",
                                       {"org.example.Other", "/", "org.example.Other"});
    EXPECT_EQ(avahiPublishedLocalName(other.connection()), QString());
}

} // namespace
} // namespace lumivane
