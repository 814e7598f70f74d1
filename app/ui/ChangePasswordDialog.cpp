#include "ChangePasswordDialog.h"

#include "FormParts.h"
#include "SettingsViewModel.h"
#include "lumivane/PasswordHasher.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {
constexpr int sheetWidth = 380;
}

ChangePasswordDialog::ChangePasswordDialog(SettingsViewModel& viewModel, std::function<void()> onSaved,
                                           QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), onSaved_(std::move(onSaved)), password_(new QLineEdit(this)),
      cancel_(new QPushButton(tr("Cancel"), this)), save_(new QPushButton(tr("Save"), this)) {
    setWindowTitle(tr("Change Password"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    QGroupBox* section = makeSection(QString(), this);
    auto* fields = new QVBoxLayout(section);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(tr("Enter password"));
    fields->addWidget(password_);
    fields->addWidget(makeCaption(
        tr("Password must be at least %n characters.", nullptr, PasswordHasher::minimumLength), section));
    auto* sectionMargin = new QVBoxLayout;
    sectionMargin->setContentsMargins(20, 0, 20, 0);
    sectionMargin->addWidget(section);
    layout->addLayout(sectionMargin);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 20, 20, 20);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // QDialog gives Escape to reject() and Return to the default button.
    cancel_->setAutoDefault(false);
    save_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(password_, &QLineEdit::textChanged, this, &ChangePasswordDialog::updateSaveButton);
    connect(&viewModel_, &SettingsViewModel::isBusyChanged, this, &ChangePasswordDialog::updateSaveButton);
    updateSaveButton();
}

void ChangePasswordDialog::present() {
    password_->clear();
    updateSaveButton();
    open();
    password_->setFocus();
}

QCoro::Task<> ChangePasswordDialog::save() {
    if (!save_->isEnabled()) {
        co_return;
    }
    if (!viewModel_.passwordEnabled()) {
        viewModel_.assignPasswordEnabled(true);
    }
    viewModel_.setPassword(password_->text());
    QPointer<ChangePasswordDialog> self(this);
    const bool saved = co_await viewModel_.savePassword();
    if (self.isNull() || !saved) {
        co_return;
    }
    onSaved_();
    accept();
}

void ChangePasswordDialog::updateSaveButton() {
    save_->setEnabled(!viewModel_.isBusy() && !password_->text().isEmpty());
}

} // namespace lumivane::ui
