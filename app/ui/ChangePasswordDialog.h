#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

namespace lumivane {
class SettingsViewModel;
}

namespace lumivane::ui {

// The sheet in which the user types a new API password. Save hands it to the view model,
// which checks and stores it; the sheet closes only after a successful save.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT

public:
    ChangePasswordDialog(SettingsViewModel& viewModel, std::function<void()> onSaved, QWidget* parent);

    // Opens the sheet with an empty field, modal to its window.
    void present();

    QLineEdit* passwordField() const { return password_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    QCoro::Task<> save();

private:
    void updateSaveButton();

    SettingsViewModel& viewModel_;
    std::function<void()> onSaved_;
    QLineEdit* password_;
    QPushButton* cancel_;
    QPushButton* save_;
};

} // namespace lumivane::ui
