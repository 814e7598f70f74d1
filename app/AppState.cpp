/*
 * Holds the application-wide UI state: it reads the hide-icon preference at construction, keeps
 * the tray visibility and the selected tab with change signals, and counts open-settings requests
 * before asking the shell to present the window.
 */
#include "AppState.h"

namespace lumivane {

AppState::AppState(ApplicationShell shell, std::unique_ptr<SettingsViewModel> settingsViewModel,
                   std::unique_ptr<LogsViewModel> logsViewModel,
                   std::unique_ptr<RemoteActivity> remoteActivity, RemotePairing remotePairing,
                   QObject* parent)
    : QObject(parent), shell_(std::move(shell)), settingsViewModel_(std::move(settingsViewModel)),
      logsViewModel_(std::move(logsViewModel)), remoteActivity_(std::move(remoteActivity)),
      remotePairing_(std::move(remotePairing)) {
    // Must run before hideTrayIcon() is read, or the tray flag would come from unloaded settings.
    settingsViewModel_->reloadUserSettings();
    showMenuBarExtra_ = !settingsViewModel_->hideTrayIcon();
}

void AppState::setShowMenuBarExtra(bool show) {
    // Signals only on a real change, so a two-way binding writing back the same value does not
    // loop.
    if (show != showMenuBarExtra_) {
        showMenuBarExtra_ = show;
        emit showMenuBarExtraChanged();
    }
}

void AppState::setSelectedSettingsTab(SettingsTab tab) {
    if (tab != selectedSettingsTab_) {
        selectedSettingsTab_ = tab;
        emit selectedSettingsTabChanged();
    }
}

void AppState::openSettings(std::optional<SettingsTab> tab) {
    if (tab) {
        setSelectedSettingsTab(*tab);
    }
    // The counter rises on every call, so observers see a change even when the same tab is
    // requested again.
    ++settingsOpenRequest_;
    emit settingsOpenRequestChanged();
    shell_.presentSettingsWindow(settingsWindowPresenterRetries);
}

void AppState::syncMenuBarExtraVisibility() {
    // Re-reads the preference, overriding a value the tray toolkit may have written.
    setShowMenuBarExtra(!settingsViewModel_->hideTrayIcon());
    updateActivationPolicy();
}

void AppState::updateActivationPolicy() {
    lumivane::updateActivationPolicy(shell_, settingsViewModel_->hideTrayIcon());
}

} // namespace lumivane
