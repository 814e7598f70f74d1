#pragma once

#include "APIHealth.h"
#include "CancellationToken.h"
#include "DaemonState.h"
#include "LocalAPIClient.h"
#include "PrivilegedOperations.h"
#include "ServiceMonitor.h"
#include "lumivane/UserSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lumivane {

// The logic behind the settings window's Service and General pages and the menu's status
// line: the daemon's state and API health, kept fresh by polling while the window is open;
// install, uninstall and the API password through the privileged operations; the two per-user
// preferences of user-settings.json; a busy flag and a one-line status message.
//
// Every field notifies only when an assignment really changes it. No operation fails
// outward: every outcome ends in `statusMessage`. Main thread only; operations suspend while
// they wait, and one that outlives the view model stops touching it.
class SettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(lumivane::DaemonState daemonState READ daemonState NOTIFY daemonStateChanged)
    Q_PROPERTY(lumivane::APIHealth apiHealth READ apiHealth NOTIFY apiHealthChanged)
    Q_PROPERTY(
        bool passwordEnabled READ passwordEnabled WRITE assignPasswordEnabled NOTIFY passwordEnabledChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool hideTrayIcon READ hideTrayIcon WRITE setHideTrayIcon NOTIFY hideTrayIconChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    // Whether a poll task is current (the handle of the running loop, seen as present or not).
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY pollTaskChanged)

public:
    static constexpr std::chrono::milliseconds defaultPollInterval{4000};
    static constexpr std::chrono::duration<double> apiTimeout{2.0};

    // The production collaborators: the host's service manager, the daemon's API on
    // 127.0.0.1:5154, the privileged helper client of this application, and the current user's
    // user-settings.json. Reads no file and starts nothing.
    explicit SettingsViewModel(QObject* parent = nullptr);
    SettingsViewModel(ServiceMonitor serviceMonitor, LocalAPIClient apiClient,
                      std::unique_ptr<PrivilegedOperations> helperClient,
                      std::filesystem::path userSettingsFile,
                      std::chrono::milliseconds pollInterval = defaultPollInterval,
                      QObject* parent = nullptr);
    ~SettingsViewModel() override;

    DaemonState daemonState() const { return daemonState_; }
    const APIHealth& apiHealth() const { return apiHealth_; }
    bool passwordEnabled() const { return passwordEnabled_; }
    const QString& password() const { return password_; }
    bool hideTrayIcon() const { return hideTrayIcon_; }
    const QString& statusMessage() const { return statusMessage_; }
    bool isBusy() const { return isBusy_; }
    bool isPolling() const { return pollTask_ != nullptr; }

    // Field writers for the pages (the password sheet sets passwordEnabled and password before
    // savePassword(); the General page sets hideTrayIcon before persistUserSettings()).
    void assignPasswordEnabled(bool enabled);
    void setPassword(QString password);
    void setHideTrayIcon(bool hide);
    // An outcome that the window itself met (say, nothing could show the log file), shown in
    // the status line like those of the operations.
    void reportStatus(QString message) { setStatusMessage(std::move(message)); }

    // Takes hideTrayIcon and passwordEnabled from user-settings.json (both false without a
    // usable file).
    void reloadUserSettings();
    // Reloads the settings, cancels a running poll loop and starts a new one: a probe at once,
    // then one every poll interval after the previous probe finished, until cancelled.
    void startPolling();
    // Cancels the poll loop and forgets it; a probe already running finishes, no other starts.
    void stopPolling();

    QCoro::Task<> install();
    QCoro::Task<> uninstall();
    // True when the password record was saved.
    QCoro::Task<bool> savePassword();
    // Only switching the password off is done here (switching it on goes through the password
    // sheet); when the save fails, the previous setting is restored and written back.
    QCoro::Task<> setPasswordEnabled(bool enabled);
    // Writes hideTrayIcon and passwordEnabled to user-settings.json; a failure is ignored.
    void persistUserSettings();

    // The launchd/systemd probe (blocking) and then the HTTP probe.
    QCoro::Task<> refreshStatus();
    // The launchd/systemd probe alone, for a status shown while the window (and its polling)
    // is closed: the tray menu as it opens, or the service manager's change signals.
    void refreshDaemonState();

signals:
    void daemonStateChanged();
    void apiHealthChanged();
    void passwordEnabledChanged();
    void passwordChanged();
    void hideTrayIconChanged();
    void statusMessageChanged();
    void isBusyChanged();
    void pollTaskChanged();

private:
    using Operation = std::function<QCoro::Task<PrivilegedOperationResult>(PrivilegedOperations&)>;

    QCoro::Task<> perform(QString successMessage, Operation operation);
    static QCoro::Task<> pollLoop(QPointer<SettingsViewModel> model, std::shared_ptr<CancellationToken> token,
                                  std::chrono::milliseconds interval);

    void setDaemonState(DaemonState state);
    void setApiHealth(APIHealth health);
    void setStatusMessage(QString message);
    void setIsBusy(bool busy);

    ServiceMonitor serviceMonitor_;
    LocalAPIClient apiClient_;
    std::unique_ptr<PrivilegedOperations> helperClient_;
    UserSettingsStore userSettingsStore_;
    std::chrono::milliseconds pollInterval_;

    DaemonState daemonState_;
    APIHealth apiHealth_;
    bool passwordEnabled_ = false;
    QString password_;
    bool hideTrayIcon_ = false;
    QString statusMessage_;
    bool isBusy_ = false;
    // The running loop's token; the loop holds it too.
    std::shared_ptr<CancellationToken> pollTask_;
};

} // namespace lumivane
