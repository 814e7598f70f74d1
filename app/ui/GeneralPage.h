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
// Switching the password on goes through the password sheet; however the sheet closes, a
// switch-on that was not saved returns to off.
class GeneralPage : public QWidget {
    Q_OBJECT

public:
    explicit GeneralPage(AppState& appState, QWidget* parent = nullptr);

    SettingsToggleRow* hideTrayIconRow() const { return hideTrayIcon_; }
    SettingsToggleRow* passwordRow() const { return usePassword_; }
    QPushButton* changePasswordButton() const { return changePassword_; }
    ChangePasswordDialog* passwordSheet() const { return sheet_; }

    // Opens the sheet; `enabling` shows the password as on behind it.
    void presentPasswordSheet(bool enabling);
    // The page's own state starts afresh, as when it is built.
    void resetSheetState();

private:
    void writeHideTrayIcon(bool hide);
    void writePasswordEnabled(bool enabled);
    void handleSheetClosed();
    void showState();

    AppState& appState_;
    SettingsViewModel& viewModel_;
    SettingsToggleRow* hideTrayIcon_;
    SettingsToggleRow* usePassword_;
    QPushButton* changePassword_;
    ChangePasswordDialog* sheet_;
    bool passwordEnabledBeforeSheet_ = false;
    bool passwordSaveSucceeded_ = false;
};

} // namespace lumivane::ui
