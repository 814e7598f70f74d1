#pragma once

#include "ApplicationPresence.h"
#include "LogsViewModel.h"
#include "RemoteActivity.h"
#include "RemotePairing.h"
#include "SettingsTab.h"
#include "SettingsViewModel.h"

#include <QByteArray>
#include <QObject>
#include <memory>
#include <optional>

namespace lumivane {

// The root the user interface is built on: owns the two view models and the remote activity
// for the whole run, says whether the tray item is shown, remembers the selected settings page
// and counts the requests to open the settings window. Main thread only.
class AppState : public QObject {
    Q_OBJECT
    // Two-way: the tray toolkit writes false when the user removes the item.
    Q_PROPERTY(
        bool showMenuBarExtra READ showMenuBarExtra WRITE setShowMenuBarExtra NOTIFY showMenuBarExtraChanged)
    Q_PROPERTY(lumivane::SettingsTab selectedSettingsTab READ selectedSettingsTab WRITE setSelectedSettingsTab
                   NOTIFY selectedSettingsTabChanged)
    Q_PROPERTY(int settingsOpenRequest READ settingsOpenRequest NOTIFY settingsOpenRequestChanged)

public:
    // Loads user-settings.json through the settings view model, and shows the tray item unless
    // it is hidden there.
    explicit AppState(
        ApplicationShell shell,
        std::unique_ptr<SettingsViewModel> settingsViewModel = std::make_unique<SettingsViewModel>(),
        std::unique_ptr<LogsViewModel> logsViewModel = std::make_unique<LogsViewModel>(),
        std::unique_ptr<RemoteActivity> remoteActivity = std::make_unique<RemoteActivity>(),
        RemotePairing remotePairing = RemotePairing(), QObject* parent = nullptr);

    SettingsViewModel& settingsViewModel() const { return *settingsViewModel_; }
    LogsViewModel& logsViewModel() const { return *logsViewModel_; }
    // Not connected until start() is called on it.
    RemoteActivity& remoteActivity() const { return *remoteActivity_; }
    const RemotePairing& remotePairing() const { return remotePairing_; }

    bool showMenuBarExtra() const { return showMenuBarExtra_; }
    void setShowMenuBarExtra(bool show);
    SettingsTab selectedSettingsTab() const { return selectedSettingsTab_; }
    void setSelectedSettingsTab(SettingsTab tab);
    int settingsOpenRequest() const { return settingsOpenRequest_; }

    // Selects the tab when one is given, counts the request (a change every time) and brings
    // the settings window forward.
    void openSettings(std::optional<SettingsTab> tab = std::nullopt);
    // After the window closed or the hide-icon preference changed: the tray item follows the
    // preference again, and the activation policy follows both.
    void syncMenuBarExtraVisibility();
    void updateActivationPolicy();

    // Where and how large the settings window was when it last closed (QWidget::saveGeometry),
    // empty before that: a window opened again comes back the same.
    const QByteArray& settingsWindowGeometry() const { return settingsWindowGeometry_; }
    void setSettingsWindowGeometry(QByteArray geometry) { settingsWindowGeometry_ = std::move(geometry); }

signals:
    void showMenuBarExtraChanged();
    void selectedSettingsTabChanged();
    void settingsOpenRequestChanged();

private:
    ApplicationShell shell_;
    std::unique_ptr<SettingsViewModel> settingsViewModel_;
    std::unique_ptr<LogsViewModel> logsViewModel_;
    std::unique_ptr<RemoteActivity> remoteActivity_;
    RemotePairing remotePairing_;
    bool showMenuBarExtra_ = true;
    SettingsTab selectedSettingsTab_ = SettingsTab::service;
    int settingsOpenRequest_ = 0;
    QByteArray settingsWindowGeometry_;
};

} // namespace lumivane
