/*
 * The settings page with a tray-icon switch and a password switch, each shown from the view model
 * through showState(). Switching the tray icon writes, persists and syncs at once. Switching the
 * password on does not set it directly: it opens the password sheet with a new
 * PasswordSheetSession, which puts the switch back unless a save succeeds. The Change Password
 * button appears only while the password is on and opens the same sheet without touching the
 * switch.
 */
#include "GeneralPage.h"

#include "AppState.h"
#include "ChangePasswordDialog.h"
#include "FormParts.h"
#include "PasswordSheetSession.h"
#include "SettingsToggleRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <memory>

namespace lumivane::ui {

GeneralPage::GeneralPage(AppState& appState, QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(appState.settingsViewModel()),
      hideTrayIcon_(new SettingsToggleRow(
          tr("Hide tray icon"),
          tr("Removes the icon from the panel's tray. Turn this setting off to show it again."), this)),
      usePassword_(new SettingsToggleRow(
          tr("Use password"), tr("Require password for API requests on the local network."), this)),
      changePassword_(new QPushButton(tr("Change Password..."), this)),
      sheet_(new ChangePasswordDialog(viewModel_, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makePageTitle(tr("Settings"), this));

    QGroupBox* tray = makeSection(QString(), this);
    auto* trayRows = new QVBoxLayout(tray);
    trayRows->addWidget(hideTrayIcon_);
    layout->addWidget(tray);

    QGroupBox* security = makeSection(tr("Security"), this);
    auto* securityRows = new QVBoxLayout(security);
    securityRows->addWidget(usePassword_);
    auto* changeRow = new QHBoxLayout;
    changeRow->addStretch();
    changeRow->addWidget(changePassword_);
    securityRows->addLayout(changeRow);
    layout->addWidget(security);
    layout->addStretch();

    connect(hideTrayIcon_, &SettingsToggleRow::toggled, this, &GeneralPage::writeHideTrayIcon);
    connect(usePassword_, &SettingsToggleRow::toggled, this, &GeneralPage::writePasswordEnabled);
    // false: changing an existing password leaves the switch as it is.
    connect(changePassword_, &QPushButton::clicked, this, [this] { presentPasswordSheet(false); });
    connect(&viewModel_, &SettingsViewModel::hideTrayIconChanged, this, &GeneralPage::showState);
    connect(&viewModel_, &SettingsViewModel::passwordEnabledChanged, this, &GeneralPage::showState);
    showState();
}

// A sheet still open ends here, while the page is whole: what it puts back is shown on the
// page, which must not be half torn down by then.
GeneralPage::~GeneralPage() {
    delete sheet_;
}

void GeneralPage::presentPasswordSheet(bool enabling) {
    // The session is made before the switch is turned on below, so it records the value from
    // before the sheet, which it restores when no save confirms the change.
    auto session = std::make_shared<PasswordSheetSession>(viewModel_);
    if (enabling && !viewModel_.passwordEnabled()) {
        viewModel_.assignPasswordEnabled(true);
    }
    sheet_->present(std::move(session));
}

void GeneralPage::dismissPasswordSheet() {
    // reject() hides the sheet, and its hideEvent ends the session, which may turn the switch back
    // off.
    if (sheet_->isVisible()) {
        sheet_->reject();
    }
}

void GeneralPage::writeHideTrayIcon(bool hide) {
    // The value is set only when it differs, but persisting and the tray sync run every time.
    if (hide != viewModel_.hideTrayIcon()) {
        viewModel_.setHideTrayIcon(hide);
    }
    viewModel_.persistUserSettings();
    appState_.syncMenuBarExtraVisibility();
}

void GeneralPage::writePasswordEnabled(bool enabled) {
    if (enabled) {
        // Turning on goes through the sheet; the switch stays on only if a password gets saved.
        presentPasswordSheet(true);
        return;
    }
    // Turning off needs no password and applies at once.
    viewModel_.setPasswordEnabled(false);
}

void GeneralPage::showState() {
    hideTrayIcon_->showValue(viewModel_.hideTrayIcon());
    usePassword_->showValue(viewModel_.passwordEnabled());
    // The button is hidden while there is no password to change.
    changePassword_->setVisible(viewModel_.passwordEnabled());
}

} // namespace lumivane::ui
