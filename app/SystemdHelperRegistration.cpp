/*
 * Decides whether the socket-activated privileged helper is registered with systemd, and registers
 * it. status() first checks that the bundle holds all four helper items. It then asks systemctl
 * whether the helper's socket unit is enabled, and compares any installed helper copy byte for
 * byte with the bundle's. registerService() builds one chained shell command from the bundle and
 * layout paths and hands it to the administrator runner. Every call reads the files afresh;
 * nothing is cached between calls.
 */
#include "SystemdHelperRegistration.h"

#include "AsyncProcess.h"
#include "lumivane/support/ShellQuote.h"

#include <QString>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace lumivane {

namespace {

using support::singleQuoted;

// The socket unit, the service unit and the policy file all sit directly in this folder.
std::filesystem::path resources(const std::filesystem::path& appBundle) {
    return appBundle / std::string(HelperBundleItems::resourcesDirectory);
}

// Whether both files can be read and hold the same bytes.
bool sameContent(const std::filesystem::path& one, const std::filesystem::path& other) {
    // Opened in binary mode so that no newline translation can make differing files compare equal.
    std::ifstream first(one, std::ios::binary);
    std::ifstream second(other, std::ios::binary);
    // A file that cannot be opened gives false, which installedHelperIsOutdated() reads as
    // "outdated".
    if (!first || !second) {
        return false;
    }
    // The four-iterator std::equal also returns false when the lengths differ, so a truncated copy
    // counts as different.
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

} // namespace

SystemdHelperRegistration::SystemdHelperRegistration(std::filesystem::path appBundle,
                                                     std::shared_ptr<AdministratorRunner> runner,
                                                     const PlatformLayout& layout,
                                                     std::filesystem::path systemctl,
                                                     std::filesystem::path install)
    : appBundle_(std::move(appBundle)), runner_(std::move(runner)), layout_(layout),
      systemctl_(std::move(systemctl)), install_(std::move(install)) {}

// registrationCommandLine() depends on this order: items[0] is the executable, [1] the socket
// unit, [2] the service unit and [3] the policy. Only the policy's file name comes from the
// layout; its folder here is the bundle's.
std::vector<std::filesystem::path> SystemdHelperRegistration::bundleItems() const {
    const std::filesystem::path policy(layout_.helperPolicyFile);
    return {appBundle_ / std::string(HelperBundleItems::helperExecutable),
            resources(appBundle_) / std::string(layout_.helperSocketUnitName),
            resources(appBundle_) / std::string(layout_.helperServiceUnitName),
            resources(appBundle_) / policy.filename()};
}

bool SystemdHelperRegistration::bundleCarriesHelper() const {
    for (const auto& item : bundleItems()) {
        std::error_code error;
        // With the error_code overload, a failed check (say, no permission) returns false, so such
        // an item counts as missing.
        if (!std::filesystem::is_regular_file(item, error)) {
            return false;
        }
    }
    return true;
}

std::filesystem::path SystemdHelperRegistration::installedHelper() const {
    return std::filesystem::path(layout_.privilegedHelperToolsDirectory) /
           std::string(PrivilegedHelperIdentifiers::helperBinaryName);
}

bool SystemdHelperRegistration::installedHelperIsOutdated() const {
    std::error_code error;
    // With no copy installed there is nothing to be outdated, so this gives false; a failing
    // exists() check gives false as well.
    if (!std::filesystem::exists(installedHelper(), error)) {
        return false;
    }
    return !sameContent(appBundle_ / std::string(HelperBundleItems::helperExecutable), installedHelper());
}

std::string SystemdHelperRegistration::registrationCommandLine() const {
    const auto items = bundleItems();
    const std::filesystem::path toolsDirectory(layout_.privilegedHelperToolsDirectory);
    const std::filesystem::path unitsDirectory(layout_.serviceDefinitionsDirectory);
    const std::filesystem::path policy(layout_.helperPolicyFile);
    // Every path is single-quoted, so spaces or shell characters in bundle or layout paths stay
    // one argument.
    const std::string rootOwned = singleQuoted(install_.string()) + " -o root -g root";
    const std::string systemctl = singleQuoted(systemctl_.string());

    // install(1) copies and sets owner and mode in one step; -d also makes an existing helper
    // folder root's again.
    const std::vector<std::string> steps{
        rootOwned + " -d -m 755 " + singleQuoted(toolsDirectory.string()),
        rootOwned + " -m 755 " + singleQuoted(items[0].string()) + " " +
            singleQuoted(
                (toolsDirectory / std::string(PrivilegedHelperIdentifiers::helperBinaryName)).string()),
        rootOwned + " -m 644 " + singleQuoted(items[1].string()) + " " +
            singleQuoted((unitsDirectory / std::string(layout_.helperSocketUnitName)).string()),
        rootOwned + " -m 644 " + singleQuoted(items[2].string()) + " " +
            singleQuoted((unitsDirectory / std::string(layout_.helperServiceUnitName)).string()),
        rootOwned + " -D -m 644 " + singleQuoted(items[3].string()) + " " + singleQuoted(policy.string()),
        systemctl + " daemon-reload",
        systemctl + " enable --now " + singleQuoted(std::string(layout_.helperSocketUnitName)),
        // A helper still running the replaced executable ends; the socket starts the new one.
        systemctl + " stop " + singleQuoted(std::string(layout_.helperServiceUnitName)),
    };
    // The steps are joined with &&, so a failed step stops everything after it. For example, if
    // copying the executable fails, the units are never installed or enabled and the runner sees a
    // failing command.
    std::string commandLine;
    for (const std::string& step : steps) {
        if (!commandLine.empty()) {
            commandLine += " && ";
        }
        commandLine += step;
    }
    return commandLine;
}

QCoro::Task<HelperRegistrationStatus> SystemdHelperRegistration::status() {
    const bool carriesHelper = bundleCarriesHelper();
    const QStringList arguments{
        QStringLiteral("is-enabled"),
        QString::fromUtf8(layout_.helperSocketUnitName.data(),
                          static_cast<qsizetype>(layout_.helperSocketUnitName.size()))};
    const AsyncProcessResult probe = co_await runProcessAsync(systemctl_, arguments, true);
    // The socket counts as enabled only when systemctl started, exited 0 and printed exactly
    // "enabled" after trimming. Any other word counts as not enabled.
    const bool enabled = !probe.startError && probe.exitStatus == 0 &&
                         QString::fromUtf8(probe.standardOutput).trimmed() == "enabled";
    // A copy registered from an older bundle is registered again from this one.
    if (enabled && !(carriesHelper && installedHelperIsOutdated())) {
        co_return HelperRegistrationStatus::enabled;
    }
    co_return carriesHelper ? HelperRegistrationStatus::notRegistered : HelperRegistrationStatus::notFound;
}

QCoro::Task<bool> SystemdHelperRegistration::registerService() {
    if (!bundleCarriesHelper()) {
        co_return false;
    }
    // The local shared_ptr keeps the runner alive for the whole co_await.
    const std::shared_ptr<AdministratorRunner> runner = runner_;
    const auto outcome = co_await runner->run(registrationCommandLine());
    // The runner's error detail is dropped; the caller learns only success or failure.
    co_return outcome.has_value();
}

} // namespace lumivane
