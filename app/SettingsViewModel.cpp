/*
 * Backs the settings window. It polls the service manager and the local API for status, loads and
 * saves per-user preferences, and runs install, uninstall and password saves through
 * PrivilegedOperations. Each operation sets isBusy while it runs and ends with a status message.
 * Coroutines hold a QPointer to the model and check it after every await, because the model may be
 * destroyed while a call is suspended. Status refreshes periodically only after startPolling;
 * stopPolling or destruction cancels the loop's token.
 */
#include "SettingsViewModel.h"

#include "PrivilegedHelperClient.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/Constants.h"
#include "lumivane/PasswordHasher.h"

#include <QDir>
#include <QFile>

namespace lumivane {

namespace {

std::filesystem::path currentUserSettingsFile() {
    // The home path is converted with the file-system encoding so that a non-ASCII home directory
    // still gives a usable path.
    return Paths::userSettingsFile(QFile::encodeName(QDir::homePath()).toStdString());
}

} // namespace

SettingsViewModel::SettingsViewModel(QObject* parent)
    : SettingsViewModel(ServiceMonitor(), LocalAPIClient(AppConstants::port, apiTimeout),
                        std::make_unique<PrivilegedHelperClient>(), currentUserSettingsFile(),
                        defaultPollInterval, parent) {}

SettingsViewModel::SettingsViewModel(ServiceMonitor serviceMonitor, LocalAPIClient apiClient,
                                     std::unique_ptr<PrivilegedOperations> helperClient,
                                     std::filesystem::path userSettingsFile,
                                     std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent), serviceMonitor_(std::move(serviceMonitor)), apiClient_(std::move(apiClient)),
      helperClient_(std::move(helperClient)), userSettingsStore_(std::move(userSettingsFile)),
      pollInterval_(pollInterval) {}

SettingsViewModel::~SettingsViewModel() {
    // Cancelling ends the loop's sleep so the loop stops; the loop also checks its QPointer, which
    // is null once the model is gone.
    if (pollTask_) {
        pollTask_->cancel();
    }
}

// Like the other setters here, it emits only when the value differs, so polling an unchanged state
// emits nothing.
void SettingsViewModel::setDaemonState(DaemonState state) {
    if (state != daemonState_) {
        daemonState_ = state;
        emit daemonStateChanged();
    }
}

void SettingsViewModel::setApiHealth(APIHealth health) {
    if (health != apiHealth_) {
        apiHealth_ = std::move(health);
        emit apiHealthChanged();
    }
}

// Changes only the flag; setPasswordEnabled is the path that also writes the system's auth record.
void SettingsViewModel::assignPasswordEnabled(bool enabled) {
    if (enabled != passwordEnabled_) {
        passwordEnabled_ = enabled;
        emit passwordEnabledChanged();
    }
}

void SettingsViewModel::setPassword(QString password) {
    if (password != password_) {
        password_ = std::move(password);
        emit passwordChanged();
    }
}

void SettingsViewModel::setHideTrayIcon(bool hide) {
    if (hide != hideTrayIcon_) {
        hideTrayIcon_ = hide;
        emit hideTrayIconChanged();
    }
}

void SettingsViewModel::setStatusMessage(QString message) {
    if (message != statusMessage_) {
        statusMessage_ = std::move(message);
        emit statusMessageChanged();
    }
}

void SettingsViewModel::setIsBusy(bool busy) {
    if (busy != isBusy_) {
        isBusy_ = busy;
        emit isBusyChanged();
    }
}

void SettingsViewModel::reloadUserSettings() {
    const UserSettings settings = userSettingsStore_.load();
    setHideTrayIcon(settings.hideTrayIcon);
    assignPasswordEnabled(settings.apiPasswordEnabled);
}

void SettingsViewModel::persistUserSettings() {
    // Nowhere to show a failure: the preference simply is not remembered.
    (void)userSettingsStore_.save(UserSettings{hideTrayIcon_, passwordEnabled_});
}

QCoro::Task<> SettingsViewModel::refreshStatus() {
    const QPointer<SettingsViewModel> self(this);
    // The service-manager probe runs synchronously before the health request, so the daemon state
    // is updated before the API answers.
    refreshDaemonState();
    APIHealth health = co_await apiClient_.health();
    // The model may have been destroyed during the await; the health result is then dropped.
    if (self.isNull()) {
        co_return;
    }
    self->setApiHealth(std::move(health));
}

void SettingsViewModel::refreshDaemonState() {
    setDaemonState(serviceMonitor_.currentState());
}

void SettingsViewModel::startPolling() {
    reloadUserSettings();
    // A second start replaces the running loop instead of adding another one.
    if (pollTask_) {
        pollTask_->cancel();
    }
    pollTask_ = std::make_shared<CancellationToken>();
    emit pollTaskChanged();
    // The loop runs on by itself; its token is how it is stopped.
    pollLoop(QPointer<SettingsViewModel>(this), pollTask_, pollInterval_);
}

void SettingsViewModel::stopPolling() {
    if (!pollTask_) {
        return;
    }
    pollTask_->cancel();
    pollTask_.reset();
    emit pollTaskChanged();
}

QCoro::Task<> SettingsViewModel::pollLoop(QPointer<SettingsViewModel> model,
                                          std::shared_ptr<CancellationToken> token,
                                          std::chrono::milliseconds interval) {
    // Each loop owns its own token, so an old loop ends when startPolling replaces pollTask_ even
    // though the model still exists.
    while (!token->isCancelled() && !model.isNull()) {
        co_await model->refreshStatus();
        // A cancelled token ends the sleep at once, and the loop without another probe.
        co_await token->sleepFor(interval);
    }
}

QCoro::Task<> SettingsViewModel::perform(QString successMessage, Operation operation) {
    const QPointer<SettingsViewModel> self(this);
    setIsBusy(true);
    const PrivilegedOperationResult outcome = co_await operation(*helperClient_);
    if (self.isNull()) {
        co_return;
    }
    // On failure the error's localized text becomes the status, busy ends at once, and no status
    // refresh is made.
    if (!outcome) {
        self->setStatusMessage(outcome.error().localizedDescription());
        self->setIsBusy(false);
        co_return;
    }
    self->setStatusMessage(successMessage);
    // Busy until the probes show the new state.
    co_await self->refreshStatus();
    if (!self.isNull()) {
        self->setIsBusy(false);
    }
}

QCoro::Task<> SettingsViewModel::install() {
    co_await perform(tr("Service installed."),
                     [](PrivilegedOperations& client) { return client.installService(); });
}

QCoro::Task<> SettingsViewModel::uninstall() {
    co_await perform(tr("Service uninstalled."),
                     [](PrivilegedOperations& client) { return client.uninstallService(); });
}

QCoro::Task<bool> SettingsViewModel::savePassword() {
    const QPointer<SettingsViewModel> self(this);
    setIsBusy(true);
    // Validation runs before the privileged call, so a too-short password fails here without
    // reaching the helper or the administrator shell.
    const auto config = ApiAuthConfigWriter::makeConfig(passwordEnabled_, password_.toStdString());
    if (!config) {
        setStatusMessage(
            config.error() == ApiAuthSaveError::passwordTooShort
                ? tr("Password must be at least %1 characters.").arg(PasswordHasher::minimumLength)
                : tr("Failed to save API password."));
        setIsBusy(false);
        co_return false;
    }
    const PrivilegedOperationResult outcome = co_await helperClient_->saveApiAuth(*config);
    if (self.isNull()) {
        // With the model gone, the outcome is still returned to an awaiting caller such as
        // setPasswordEnabled, which checks its own pointer.
        co_return outcome.has_value();
    }
    if (!outcome) {
        self->setStatusMessage(outcome.error().localizedDescription());
        self->setIsBusy(false);
        co_return false;
    }
    // The typed password is cleared only after a successful write, so a failure leaves it in place
    // for another try.
    self->setPassword(QString());
    self->setStatusMessage(self->passwordEnabled_ ? tr("API password saved.") : tr("API password disabled."));
    // The enabled flag is persisted only once the system's record has been written, keeping the
    // preference in step with it.
    self->persistUserSettings();
    self->setIsBusy(false);
    co_return true;
}

QCoro::Task<> SettingsViewModel::setPasswordEnabled(bool enabled) {
    // Turning protection on is not handled here; only turning it off is saved at once.
    if (enabled) {
        co_return;
    }
    const QPointer<SettingsViewModel> self(this);
    // The old flag is kept so that a failed save can restore it. For example, true turned to
    // false, then a failed save, puts true back and persists it.
    const bool previous = passwordEnabled_;
    assignPasswordEnabled(false);
    setPassword(QString());
    const bool saved = co_await savePassword();
    if (self.isNull() || saved) {
        co_return;
    }
    self->assignPasswordEnabled(previous);
    self->persistUserSettings();
}

} // namespace lumivane
