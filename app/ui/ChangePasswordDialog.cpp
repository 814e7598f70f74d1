/*
 * A modal sheet with one password field, Cancel and Save, where Save is enabled only while the
 * field has text and the view model is not busy. present() ends any earlier session, takes a new
 * PasswordSheetSession, clears the field and opens the sheet. save() stores the password through
 * the view model and tells the session when each save starts and ends, and only a successful save
 * accepts the sheet. Every hide the window system did not cause, and the destructor, go through
 * endSession(), which tells the session once that the sheet closed and then drops it.
 */
#include "ChangePasswordDialog.h"

#include "FormParts.h"
#include "SettingsViewModel.h"
#include "lumivane/PasswordHasher.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <utility>

namespace lumivane::ui {

ChangePasswordDialog::ChangePasswordDialog(SettingsViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), password_(new QLineEdit(this)),
      cancel_(new QPushButton(tr("Cancel"), this)), save_(new QPushButton(tr("Save"), this)) {
    setWindowTitle(tr("Change Password"));
    // Window-modal blocks input only to the parent's window, not to the whole application.
    setWindowModality(Qt::WindowModal);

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
    // The width is fixed and the footer wraps within it; a fixed-size constraint on the layout
    // would put the content's own narrower width in its place.
    setFixedWidth(sheetWidth);
    // The height is worked out for the fixed width, so a caption that wraps at 380 gets room for
    // its extra lines; without height-for-width the plain size hint is used.
    setFixedHeight(layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheetWidth)
                                               : layout->totalSizeHint().height());

    // QDialog gives Escape to reject() and Return to the default button.
    cancel_->setAutoDefault(false);
    save_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(password_, &QLineEdit::textChanged, this, &ChangePasswordDialog::updateSaveButton);
    connect(&viewModel_, &SettingsViewModel::isBusyChanged, this, &ChangePasswordDialog::updateSaveButton);
    // Starts disabled, because the field is empty at this point.
    updateSaveButton();
}

ChangePasswordDialog::~ChangePasswordDialog() {
    endSession();
}

void ChangePasswordDialog::present(std::shared_ptr<PasswordSheetSession> session) {
    // A session left over from an earlier showing is closed first, so it can still put back its
    // switch before the new one replaces it.
    endSession();
    session_ = std::move(session);
    password_->clear();
    updateSaveButton();
    open();
    password_->setFocus();
}

QCoro::Task<> ChangePasswordDialog::save() {
    // Return reaches save() through the default button even while Save is disabled, and a call may
    // come with no session (before present() or after the sheet ended); both do nothing.
    if (!save_->isEnabled() || !session_) {
        co_return;
    }
    if (!viewModel_.passwordEnabled()) {
        // Saving a password implies protection is on, so the switch is turned on if it was off.
        viewModel_.assignPasswordEnabled(true);
    }
    viewModel_.setPassword(password_->text());
    // The session learns the outcome even when the sheet has gone meanwhile.
    const std::shared_ptr<PasswordSheetSession> session = session_;
    // Turns null if the dialog is deleted while the save is pending, so accept() is skipped then.
    const QPointer<ChangePasswordDialog> self(this);
    session->saveStarted();
    const bool saved = co_await viewModel_.savePassword();
    session->saveEnded(saved);
    // A session that closed during the save (Cancel, Escape, page gone) means the sheet already
    // ended, so it is not accepted again.
    if (saved && !self.isNull() && session->isOpen()) {
        accept();
    }
}

void ChangePasswordDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A window system's own hiding (minimising) does not end the sheet.
    if (!event->spontaneous()) {
        endSession();
    }
}

void ChangePasswordDialog::endSession() {
    if (session_) {
        // session_ is cleared before sheetClosed() runs, so an endSession() re-entered from a hide
        // or from the destructor finds nothing and does nothing.
        std::exchange(session_, nullptr)->sheetClosed();
    }
}

void ChangePasswordDialog::updateSaveButton() {
    // Runs again on each text edit and each change of the view model's busy state, through the
    // connections above.
    save_->setEnabled(!viewModel_.isBusy() && !password_->text().isEmpty());
}

} // namespace lumivane::ui
