#pragma once

#include <QPushButton>
#include <QWidget>

namespace lumivane {
class AppState;
class SettingsViewModel;
} // namespace lumivane

namespace lumivane::ui {

class ChangePasswordDialog;
class SettingsToggleRow;

// The user's two choices: hiding the tray icon and protecting the API with a password.
// Switching the password on goes through the password sheet; however the sheet ends, a
// switch-on that was not saved returns to off (PasswordSheetSession).
class GeneralPage : public QWidget {
    Q_OBJECT

public:
    explicit GeneralPage(AppState& appState, QWidget* parent = nullptr);
    ~GeneralPage() override;

    SettingsToggleRow* hideTrayIconRow() const { return hideTrayIcon_; }
    SettingsToggleRow* passwordRow() const { return usePassword_; }
    QPushButton* changePasswordButton() const { return changePassword_; }
    ChangePasswordDialog* passwordSheet() const { return sheet_; }

    // Opens the sheet; `enabling` shows the password as on behind it.
    void presentPasswordSheet(bool enabling);
    // Closes the sheet as Cancel would, when it is open.
    void dismissPasswordSheet();

private:
    void writeHideTrayIcon(bool hide);
    void writePasswordEnabled(bool enabled);
    void showState();

    AppState& appState_;
    SettingsViewModel& viewModel_;
    SettingsToggleRow* hideTrayIcon_;
    SettingsToggleRow* usePassword_;
    QPushButton* changePassword_;
    ChangePasswordDialog* sheet_;
};

} // namespace lumivane::ui
