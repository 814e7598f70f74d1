#pragma once

// The names, ports and locations every deliverable agrees on. Everything but `Paths` is a
// compile-time value, so the helpers, which do not link LumivaneShared, compile these same
// definitions in and cannot drift from the application's.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace lumivane {

namespace AppConstants {
inline constexpr std::string_view version = "2.0.0";
inline constexpr std::uint16_t port = 5154;
// The same API over TLS, and the web remote's page.
inline constexpr std::uint16_t tlsPort = 5155;
inline constexpr std::string_view mdnsServiceType = "_lvs._tcp";
inline constexpr std::string_view mdnsServiceName = "Lumivane Server";
} // namespace AppConstants

namespace AppBundleResources {
inline constexpr std::string_view serverBinariesDirectory = "ServerBinaries";
inline constexpr std::string_view launchDaemonPlistName = "kestrin.lumivane-server.plist";
// Where ServerBinaries lies inside the application bundle.
inline constexpr std::string_view resourcesDirectory = "Contents/Resources";
// The media-remote adapter's folder in ServerBinaries, on layouts that ship it.
inline constexpr std::string_view mediaRemoteAdapterDirectory = "MediaRemoteAdapter";
} // namespace AppBundleResources

namespace LaunchdIdentifiers {
inline constexpr std::string_view daemonLabel = "kestrin.lumivane-server";
inline constexpr std::string_view daemonPlistName = AppBundleResources::launchDaemonPlistName;
inline constexpr std::string_view installDirectory = "/usr/local/libexec/lumivane-server";
inline constexpr std::string_view daemonBinaryName = "lvs-daemon";
inline constexpr std::string_view helperBinaryName = "lvs-helper";
// The daemon's privileged part, where the platform runs it as a process of its own.
inline constexpr std::string_view actionsBinaryName = "lvs-daemon-actions";
inline constexpr std::string_view launchDaemonsDirectory = "/Library/LaunchDaemons";
inline constexpr std::string_view privilegedHelperToolsDirectory = "/Library/PrivilegedHelperTools";
} // namespace LaunchdIdentifiers

namespace PrivilegedHelperIdentifiers {
inline constexpr std::string_view machServiceName = "kestrin.lumivane.server.privileged-helper";
inline constexpr std::string_view label = machServiceName;
inline constexpr std::string_view launchDaemonPlistName = "kestrin.lumivane.server.privileged-helper.plist";
inline constexpr std::string_view helperBinaryName = "lvs-privileged-helper";
// The polkit action that authorizes a caller of the helper on Linux.
inline constexpr std::string_view authorizationAction = "kestrin.lumivane.server.manage";
// The polkit action for an install from a bundle a user can change: an administrator's
// password every time, with the bundle and its owner named.
inline constexpr std::string_view usersBundleInstallAction = "kestrin.lumivane.server.install-users-bundle";
} // namespace PrivilegedHelperIdentifiers

// systemd's socket units of the daemon: the plain API's port and the TLS port, and the socket of
// its privileged part. They stay listening while the daemon is stopped or restarting, so no
// other program can take the ports, and the privileged part starts when the network part
// first connects.
inline constexpr std::array<std::string_view, 3> systemdDaemonSocketUnits{
    "kestrin.lumivane-server.socket", "kestrin.lumivane-server-tls.socket",
    "kestrin.lumivane-server-actions.socket"};
// Definitions installed beside the daemon's that are not enabled themselves: their sockets
// start them.
inline constexpr std::array<std::string_view, 1> systemdDaemonCompanionUnits{
    "kestrin.lumivane-server-actions.service"};

// Where a platform keeps the system's files. Both layouts are plain values so that every
// algorithm can run, and be tested, against either.
struct PlatformLayout {
    std::string_view name;
    std::string_view appSupportDirectory; // default configuration folder, holds api-auth.json
    std::string_view logsDirectory;
    // User settings folder below the home folder; on Linux $XDG_CONFIG_HOME replaces
    // "<home>/.config" when it is set and absolute.
    std::string_view userSettingsHomeRelativeDirectory;
    bool userSettingsFollowXdgConfigHome;
    std::string_view userSettingsFolderName;
    std::string_view installDirectory;
    std::string_view serviceDefinitionsDirectory;
    // Where a distribution package ships the daemon's own definitions, running the package's
    // binaries in place; empty where no package does. With them there, installing enables
    // them instead of copying the bundle.
    std::string_view packagedServiceDefinitionsDirectory;
    std::string_view daemonServiceDefinitionName;
    std::string_view daemonServiceName; // what the service manager calls the daemon's job
    // Units installed beside the daemon's definition that hold its listening ports while it
    // restarts; empty where the daemon binds them itself.
    std::span<const std::string_view> daemonSocketDefinitionNames;
    // Definitions installed beside those that their sockets start: the privileged part's.
    std::span<const std::string_view> daemonCompanionDefinitionNames;
    // The daemon's privileged part, installed beside it; empty where the daemon is one process.
    std::string_view daemonActionsBinaryItem;
    // The network part's own system account (user and group of the same name), which reads
    // api-auth.json through its group; empty where the daemon is one process running as root.
    std::string_view daemonNetworkAccount;
    std::string_view sharedLibraryItem; // inside ServerBinaries, installed under installDirectory
    bool shipsMediaRemoteAdapter;
    std::string_view privilegedHelperToolsDirectory;
    std::string_view helperSocketUnitName;  // empty where the platform registers the helper itself
    std::string_view helperServiceUnitName; // likewise
    std::string_view helperPolicyFile;      // likewise
    std::string_view helperSocketPath;
    std::string_view apiAuthFileOwner; // owner:group of api-auth.json written by the administrator path
    std::string_view serviceControlTool;
    // The daemon's folder for what lasts only while it runs: the local channel's socket.
    std::string_view daemonRuntimeDirectory;
};

inline constexpr PlatformLayout macOSLayout{
    .name = "macOS",
    .appSupportDirectory = "/Library/Application Support/Lumivane Server",
    .logsDirectory = "/Library/Logs/Lumivane Server",
    .userSettingsHomeRelativeDirectory = "Library/Application Support",
    .userSettingsFollowXdgConfigHome = false,
    .userSettingsFolderName = "Lumivane Server",
    .installDirectory = LaunchdIdentifiers::installDirectory,
    .serviceDefinitionsDirectory = LaunchdIdentifiers::launchDaemonsDirectory,
    .packagedServiceDefinitionsDirectory = "",
    .daemonServiceDefinitionName = AppBundleResources::launchDaemonPlistName,
    .daemonServiceName = LaunchdIdentifiers::daemonLabel,
    .daemonSocketDefinitionNames = {},
    .daemonCompanionDefinitionNames = {},
    .daemonActionsBinaryItem = "",
    .daemonNetworkAccount = "",
    .sharedLibraryItem = "Frameworks/LumivaneShared.framework",
    .shipsMediaRemoteAdapter = true,
    .privilegedHelperToolsDirectory = LaunchdIdentifiers::privilegedHelperToolsDirectory,
    .helperSocketUnitName = "",
    .helperServiceUnitName = "",
    .helperPolicyFile = "",
    .helperSocketPath = "/var/run/kestrin.lumivane.server.privileged-helper.sock",
    .apiAuthFileOwner = "root:wheel",
    .serviceControlTool = "/bin/launchctl",
    .daemonRuntimeDirectory = "/var/run/lumivane-server",
};

inline constexpr PlatformLayout linuxLayout{
    .name = "Linux",
    .appSupportDirectory = "/etc/lumivane-server",
    .logsDirectory = "/var/log/lumivane-server",
    .userSettingsHomeRelativeDirectory = ".config",
    .userSettingsFollowXdgConfigHome = true,
    .userSettingsFolderName = "lumivane-server",
    .installDirectory = LaunchdIdentifiers::installDirectory,
    .serviceDefinitionsDirectory = "/etc/systemd/system",
    .packagedServiceDefinitionsDirectory = "/lib/systemd/system",
    .daemonServiceDefinitionName = "kestrin.lumivane-server.service",
    .daemonServiceName = "kestrin.lumivane-server.service",
    .daemonSocketDefinitionNames = systemdDaemonSocketUnits,
    .daemonCompanionDefinitionNames = systemdDaemonCompanionUnits,
    .daemonActionsBinaryItem = LaunchdIdentifiers::actionsBinaryName,
    .daemonNetworkAccount = "lumivane-server",
    .sharedLibraryItem = "lib",
    .shipsMediaRemoteAdapter = false,
    .privilegedHelperToolsDirectory = "/usr/local/libexec/lumivane-server-helper",
    .helperSocketUnitName = "kestrin.lumivane.server.privileged-helper.socket",
    .helperServiceUnitName = "kestrin.lumivane.server.privileged-helper.service",
    .helperPolicyFile = "/usr/share/polkit-1/actions/kestrin.lumivane.server.policy",
    .helperSocketPath = "/run/kestrin.lumivane.server.privileged-helper.sock",
    .apiAuthFileOwner = "root:root",
    .serviceControlTool = "/usr/bin/systemctl",
    .daemonRuntimeDirectory = "/run/lumivane-server",
};

// The layout of the platform this binary was built for.
constexpr const PlatformLayout& hostLayout() {
#if defined(__APPLE__)
    return macOSLayout;
#else
    return linuxLayout;
#endif
}

inline constexpr std::string_view configDirectoryEnvironmentVariable = "LVS_CONFIG_DIR";
inline constexpr std::string_view apiAuthFileName = "api-auth.json";
inline constexpr std::string_view userSettingsFileName = "user-settings.json";
// Beside api-auth.json: the daemon's TLS certificate's SHA-256 fingerprint, for everyone to read.
inline constexpr std::string_view tlsFingerprintFileName = "tls-fingerprint.txt";
// In the daemon's runtime folder: the socket of its local channel (docs/api.md).
inline constexpr std::string_view localChannelSocketName = "local.sock";

// The locations of one layout. `Paths` answers for the host's.
class LayoutPaths {
public:
    explicit constexpr LayoutPaths(const PlatformLayout& layout) : layout_(layout) {}

    std::filesystem::path appSupportDirectory() const;
    std::filesystem::path logsDirectory() const;
    // LVS_CONFIG_DIR when set and not empty (read afresh on every call), else appSupportDirectory.
    std::filesystem::path configDirectory() const;
    std::filesystem::path apiAuthFile() const;
    // The TLS fingerprint the daemon publishes beside api-auth.json.
    std::filesystem::path tlsFingerprintFile() const;
    std::filesystem::path daemonRuntimeDirectory() const;
    std::filesystem::path localChannelSocket() const;
    // worker-yyyyMMdd.log of the local calendar day of `date`, in the time zone current now.
    std::filesystem::path workerLogFile(std::chrono::system_clock::time_point date) const;
    std::filesystem::path userSettingsDirectory(const std::filesystem::path& homeDirectory) const;
    std::filesystem::path userSettingsFile(const std::filesystem::path& homeDirectory) const;
    // Creates configDirectory then logsDirectory, each folder it makes with mode 0755 and
    // owned by the process's user and group (root's, for the daemon); folders that exist are
    // left alone. Both are always tried. True when both exist.
    bool ensureDaemonDirectoriesExist() const;

private:
    const PlatformLayout& layout_;
};

namespace Paths {
std::filesystem::path appSupportDirectory();
std::filesystem::path logsDirectory();
std::filesystem::path configDirectory();
std::filesystem::path apiAuthFile();
std::filesystem::path tlsFingerprintFile();
std::filesystem::path daemonRuntimeDirectory();
std::filesystem::path localChannelSocket();
std::filesystem::path workerLogFile(std::chrono::system_clock::time_point date);
std::filesystem::path userSettingsDirectory(const std::filesystem::path& homeDirectory);
std::filesystem::path userSettingsFile(const std::filesystem::path& homeDirectory);
bool ensureDaemonDirectoriesExist();
// The worker log file name alone, for a folder other than the logs directory.
std::string workerLogFileName(std::chrono::system_clock::time_point date);
} // namespace Paths

} // namespace lumivane
