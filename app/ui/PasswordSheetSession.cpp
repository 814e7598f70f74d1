/*
 * Tracks one showing of the password sheet and decides what to put back at its end. The value of
 * passwordEnabled is recorded at construction; saves are counted as they start and end, and any
 * success is remembered. Only once the sheet has closed and no save is running is the recorded
 * value restored, and only if no save succeeded and the value has changed.
 */
#include "PasswordSheetSession.h"

#include "SettingsViewModel.h"

namespace lumivane::ui {

PasswordSheetSession::PasswordSheetSession(SettingsViewModel& viewModel)
    : viewModel_(&viewModel), passwordEnabledBeforeSheet_(viewModel.passwordEnabled()) {}

void PasswordSheetSession::saveStarted() {
    ++savesRunning_;
}

void PasswordSheetSession::saveEnded(bool saved) {
    --savesRunning_;
    // Sticky: a later failed save cannot undo an earlier success.
    passwordSaveSucceeded_ = passwordSaveSucceeded_ || saved;
    settleWhenDone();
}

void PasswordSheetSession::sheetClosed() {
    // Only the first close counts; later calls do nothing.
    if (!open_) {
        return;
    }
    open_ = false;
    settleWhenDone();
}

void PasswordSheetSession::settleWhenDone() {
    // A close during a running save waits for saveEnded(); a view model already deleted is left
    // alone.
    if (open_ || savesRunning_ > 0 || viewModel_.isNull()) {
        return;
    }
    // For example, off before the sheet, switched on, then cancelled with no save: the switch goes
    // back to off.
    if (!passwordSaveSucceeded_ && viewModel_->passwordEnabled() != passwordEnabledBeforeSheet_) {
        viewModel_->assignPasswordEnabled(passwordEnabledBeforeSheet_);
    }
}

} // namespace lumivane::ui
