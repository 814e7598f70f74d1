#pragma once

#include <QPointer>

namespace lumivane {
class SettingsViewModel;
}

namespace lumivane::ui {

// One showing of the password sheet, and what its end puts back: a switch-on that no save
// confirmed returns to the value it had when the sheet opened. However the sheet ends (Cancel,
// Escape, its window closing, its page going away) the rule holds; when a save is still
// waiting for the helper at that moment, it is applied once that save has ended, with its
// outcome, so that the switch always says what api-auth.json says.
class PasswordSheetSession {
public:
    explicit PasswordSheetSession(SettingsViewModel& viewModel);

    bool passwordEnabledBeforeSheet() const { return passwordEnabledBeforeSheet_; }
    bool isOpen() const { return open_; }

    void saveStarted();
    void saveEnded(bool saved);
    void sheetClosed();

private:
    void settleWhenDone();

    QPointer<SettingsViewModel> viewModel_;
    bool passwordEnabledBeforeSheet_;
    bool passwordSaveSucceeded_ = false;
    bool open_ = true;
    int savesRunning_ = 0;
};

} // namespace lumivane::ui
