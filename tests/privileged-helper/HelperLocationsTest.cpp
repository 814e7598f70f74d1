/*
 * Checks HelperLocations, which maps a platform layout to the paths the helper installs into,
 * writes and checks. forLayout gives the platform's absolute locations. serverItems pairs each
 * bundled item's source, relative to the bundle, with its destination. underRoot prefixes every
 * written location with a scratch root, so tests can install without touching the real system.
 */
#include "lumivane/privileged/HelperLocations.h"

#include <gtest/gtest.h>

namespace lumivane::privileged {
namespace {

using Items = std::vector<ServerItem>;

TEST(HelperLocations, MacOSInstallsTheFiveItemsInCheckOrder) {
    const auto locations = HelperLocations::forLayout(macOSLayout);

    // The whole vector is compared, so a reordered item fails the test, which keeps the check
    // order fixed; the third field is set only on the service-definition entry, the one item
    // outside the install directory.
    EXPECT_EQ(
        locations.serverItems(),
        (Items{
            {"lvs-daemon", "/usr/local/libexec/lumivane-server/lvs-daemon"},
            {"lvs-helper", "/usr/local/libexec/lumivane-server/lvs-helper"},
            {"Frameworks/LumivaneShared.framework",
             "/usr/local/libexec/lumivane-server/Frameworks/LumivaneShared.framework"},
            {"kestrin.lumivane-server.plist", "/Library/LaunchDaemons/kestrin.lumivane-server.plist", true},
            {"MediaRemoteAdapter", "/usr/local/libexec/lumivane-server/MediaRemoteAdapter"},
        }));
    // On macOS the shared library parent is the Frameworks folder inside the install directory,
    // whereas on Linux it is the install directory itself, which holds lib.
    EXPECT_EQ(locations.sharedLibraryParentDirectory(), "/usr/local/libexec/lumivane-server/Frameworks");
    EXPECT_EQ(locations.logsDirectory, "/Library/Logs/Lumivane Server");
    EXPECT_EQ(locations.apiAuthFile(), "/Library/Application Support/Lumivane Server/api-auth.json");
}

TEST(HelperLocations, LinuxInstallsBothPartsWithTheirUnitsBesideTheService) {
    const auto locations = HelperLocations::forLayout(linuxLayout);

    // Nine items on Linux: three executables and the lib folder under the install directory, then
    // five systemd units, each marked with the third field and each under /etc/systemd/system.
    EXPECT_EQ(
        locations.serverItems(),
        (Items{
            {"lvs-daemon", "/usr/local/libexec/lumivane-server/lvs-daemon"},
            {"lvs-helper", "/usr/local/libexec/lumivane-server/lvs-helper"},
            {"lvs-daemon-actions", "/usr/local/libexec/lumivane-server/lvs-daemon-actions"},
            {"lib", "/usr/local/libexec/lumivane-server/lib"},
            {"kestrin.lumivane-server.service", "/etc/systemd/system/kestrin.lumivane-server.service", true},
            {"kestrin.lumivane-server.socket", "/etc/systemd/system/kestrin.lumivane-server.socket", true},
            {"kestrin.lumivane-server-tls.socket", "/etc/systemd/system/kestrin.lumivane-server-tls.socket",
             true},
            {"kestrin.lumivane-server-actions.socket",
             "/etc/systemd/system/kestrin.lumivane-server-actions.socket", true},
            {"kestrin.lumivane-server-actions.service",
             "/etc/systemd/system/kestrin.lumivane-server-actions.service", true},
        }));
    EXPECT_EQ(locations.daemonNetworkAccount, "lumivane-server");
    EXPECT_EQ(locations.sharedLibraryParentDirectory(), "/usr/local/libexec/lumivane-server");
    EXPECT_EQ(locations.logsDirectory, "/var/log/lumivane-server");
    EXPECT_EQ(locations.apiAuthFile(), "/etc/lumivane-server/api-auth.json");
}

TEST(HelperLocations, UnderRootMovesEveryLocationItWrites) {
    // underRoot is a plain prefix: with /scratch, /usr/local/libexec/lumivane-server becomes
    // /scratch/usr/local/libexec/lumivane-server.
    const auto moved = HelperLocations::forLayout(linuxLayout).underRoot("/scratch");

    EXPECT_EQ(moved.installDirectory, "/scratch/usr/local/libexec/lumivane-server");
    EXPECT_EQ(moved.installedServiceDefinition(),
              "/scratch/etc/systemd/system/kestrin.lumivane-server.service");
    EXPECT_EQ(moved.packagedServiceDefinitionsDirectory, "/scratch/lib/systemd/system");
    EXPECT_EQ(moved.logsDirectory, "/scratch/var/log/lumivane-server");
    EXPECT_EQ(moved.apiAuthFile(), "/scratch/etc/lumivane-server/api-auth.json");
    // On macOS the packaged definitions folder is empty after underRoot and is not turned into
    // /scratch, so an empty location stays empty.
    EXPECT_TRUE(HelperLocations::forLayout(macOSLayout)
                    .underRoot("/scratch")
                    .packagedServiceDefinitionsDirectory.empty())
        << "no package ships the daemon there";
    // Every destination must fall under the root, while sources stay relative, since underRoot
    // moves only what is written.
    for (const auto& item : moved.serverItems()) {
        EXPECT_TRUE(item.destination.string().starts_with("/scratch/")) << item.destination;
        EXPECT_TRUE(item.source.is_relative()) << item.source;
    }
}

TEST(HelperLocations, ServerBinariesLieInTheBundlesResources) {
    // serverBinariesDirectory is static and appends Contents/Resources/ServerBinaries to the
    // bundle path, keeping the spaces in it as they are.
    EXPECT_EQ(HelperLocations::serverBinariesDirectory("/Applications/Lumivane Server.app"),
              "/Applications/Lumivane Server.app/Contents/Resources/ServerBinaries");
}

} // namespace
} // namespace lumivane::privileged
