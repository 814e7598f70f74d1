/*
 * Maps a layout record to the concrete folders and files the programs use. The config folder can
 * be overridden through an environment variable, and the files under it follow that override. The
 * Paths functions forward to a single LayoutPaths built from hostLayout() once, during static
 * initialisation. Environment variables are still read on every call, so a change made while the
 * process runs takes effect.
 */
#include "lumivane/Constants.h"
#include "lumivane/support/Directories.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lumivane {

std::filesystem::path LayoutPaths::appSupportDirectory() const {
    return layout_.appSupportDirectory;
}

std::filesystem::path LayoutPaths::logsDirectory() const {
    return layout_.logsDirectory;
}

std::filesystem::path LayoutPaths::configDirectory() const {
    const char* value = std::getenv(configDirectoryEnvironmentVariable.data());
    // An empty value is treated like an unset one, and the folder falls back to the app support
    // folder.
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return appSupportDirectory();
}

std::filesystem::path LayoutPaths::apiAuthFile() const {
    // This file moves with the config override, since it is built on configDirectory() rather than
    // on the layout.
    return configDirectory() / apiAuthFileName;
}

std::filesystem::path LayoutPaths::tlsFingerprintFile() const {
    return configDirectory() / tlsFingerprintFileName;
}

std::filesystem::path LayoutPaths::daemonRuntimeDirectory() const {
    return layout_.daemonRuntimeDirectory;
}

std::filesystem::path LayoutPaths::localChannelSocket() const {
    return daemonRuntimeDirectory() / localChannelSocketName;
}

std::filesystem::path LayoutPaths::workerLogFile(std::chrono::system_clock::time_point date) const {
    return logsDirectory() / Paths::workerLogFileName(date);
}

std::filesystem::path LayoutPaths::userSettingsDirectory(const std::filesystem::path& homeDirectory) const {
    // Only layouts that ask for it consult XDG_CONFIG_HOME; the others always use the
    // home-relative folder.
    if (layout_.userSettingsFollowXdgConfigHome) {
        const char* xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
        // Only an absolute XDG_CONFIG_HOME is used. An empty or relative value falls through to
        // the home-relative path.
        if (xdgConfigHome != nullptr && *xdgConfigHome == '/') {
            return std::filesystem::path(xdgConfigHome) / layout_.userSettingsFolderName;
        }
    }
    // The result is home, then the layout's relative folder, then the settings folder name.
    return homeDirectory / layout_.userSettingsHomeRelativeDirectory / layout_.userSettingsFolderName;
}

std::filesystem::path LayoutPaths::userSettingsFile(const std::filesystem::path& homeDirectory) const {
    return userSettingsDirectory(homeDirectory) / userSettingsFileName;
}

bool LayoutPaths::ensureDaemonDirectoriesExist() const {
    // Readable by the control application, writable by the daemon's user alone (root, as the
    // service runs), whatever umask the daemon was started with.
    constexpr mode_t daemonFolderMode = 0755;
    // Both folders are attempted even if the first one fails, because both results are computed
    // before they are combined.
    const bool configCreated = support::createOwnDirectories(configDirectory(), daemonFolderMode).has_value();
    const bool logsCreated = support::createOwnDirectories(logsDirectory(), daemonFolderMode).has_value();
    return configCreated && logsCreated;
}

namespace Paths {

namespace {
// Built once, when the program starts, so hostLayout() runs a single time for the whole process.
const LayoutPaths host{hostLayout()};
}

std::filesystem::path appSupportDirectory() {
    return host.appSupportDirectory();
}
std::filesystem::path logsDirectory() {
    return host.logsDirectory();
}
std::filesystem::path configDirectory() {
    return host.configDirectory();
}
std::filesystem::path apiAuthFile() {
    return host.apiAuthFile();
}
std::filesystem::path tlsFingerprintFile() {
    return host.tlsFingerprintFile();
}
std::filesystem::path daemonRuntimeDirectory() {
    return host.daemonRuntimeDirectory();
}
std::filesystem::path localChannelSocket() {
    return host.localChannelSocket();
}
std::filesystem::path workerLogFile(std::chrono::system_clock::time_point date) {
    return host.workerLogFile(date);
}
std::filesystem::path userSettingsDirectory(const std::filesystem::path& homeDirectory) {
    return host.userSettingsDirectory(homeDirectory);
}
std::filesystem::path userSettingsFile(const std::filesystem::path& homeDirectory) {
    return host.userSettingsFile(homeDirectory);
}
bool ensureDaemonDirectoriesExist() {
    return host.ensureDaemonDirectoriesExist();
}

std::string workerLogFileName(std::chrono::system_clock::time_point date) {
    // tzset picks up a time zone changed while the process runs; the digits come from
    // snprintf in the C locale's terms, so they are Western whatever the user's locale.
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 64> name{};
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. A day gives
    // worker-YYYYMMDD.log with a zero-padded month and day, so the name changes at local midnight.
    std::snprintf(name.data(), name.size(), "worker-%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return name.data();
}

} // namespace Paths

} // namespace lumivane
