/*
 * Reacts to application-level events: it claims the single-instance lock, presents the settings
 * window on reopen or on a later copy's request, and recomputes the activation policy from
 * user-settings.json after a settings window closes.
 */
#include "AppDelegate.h"

#include "lumivane/Constants.h"
#include "lumivane/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QTimer>

namespace lumivane {

std::filesystem::path AppDelegate::currentUserSettingsFile() {
    return Paths::userSettingsFile(QFile::encodeName(QDir::homePath()).toStdString());
}

AppDelegate::AppDelegate(ApplicationShell shell, std::filesystem::path userSettingsFile,
                         QString runtimeDirectory, QObject* parent)
    : QObject(parent), shell_(std::move(shell)), userSettingsFile_(std::move(userSettingsFile)),
      singleInstance_(std::move(runtimeDirectory)) {}

bool AppDelegate::applicationDidFinishLaunching() {
    // When the claim fails, no request listener is connected and the activation policy is left
    // untouched.
    if (!singleInstance_.claim()) {
        return false;
    }
    connect(&singleInstance_, &SingleInstance::openSettingsRequested, this,
            &AppDelegate::handleOpenSettingsRequest);
    // Applied only after the claim succeeds, so a copy that is about to quit never changes its own
    // presence.
    updateActivationPolicyFromDisk();
    return true;
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) {
        // With a window already visible, nothing is presented, but the reopen is still reported as
        // handled.
        shell_.presentSettingsWindow(settingsWindowPresenterRetries);
    }
    return true;
}

void AppDelegate::handleOpenSettingsRequest() {
    // Deferred by a zero-delay timer, so the window is presented on a later event-loop pass
    // instead of inside the single-instance signal.
    QTimer::singleShot(0, this, [this] { shell_.presentSettingsWindow(settingsWindowPresenterRetries); });
}

void AppDelegate::handleWindowClosed(const WindowTraits& window) {
    if (!isSettingsWindow(window)) {
        return;
    }
    // Decided after the close has finished, when the window no longer counts as visible.
    QTimer::singleShot(0, this, &AppDelegate::updateActivationPolicyFromDisk);
}

void AppDelegate::updateActivationPolicyFromDisk() {
    // Reads the file again on each call, so a preference written elsewhere takes effect without a
    // restart.
    const UserSettings settings = UserSettingsStore(userSettingsFile_).load();
    updateActivationPolicy(shell_, settings.hideTrayIcon);
}

} // namespace lumivane
