#pragma once

#include "PasswordSheetSession.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

namespace lumivane {
class SettingsViewModel;
}

namespace lumivane::ui {

// The sheet in which the user types a new API password, 380 wide and as tall as its content.
// Save hands the password to the view model, which checks and stores it; the sheet closes only
// after a successful save. Every way the sheet ends is told to its session.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 380;

    ChangePasswordDialog(SettingsViewModel& viewModel, QWidget* parent);
    ~ChangePasswordDialog() override;

    // Opens the sheet with an empty field, modal to its window, for `session`.
    void present(std::shared_ptr<PasswordSheetSession> session);

    QLineEdit* passwordField() const { return password_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    QCoro::Task<> save();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void updateSaveButton();
    void endSession();

    SettingsViewModel& viewModel_;
    std::shared_ptr<PasswordSheetSession> session_;
    QLineEdit* password_;
    QPushButton* cancel_;
    QPushButton* save_;
};

} // namespace lumivane::ui
