/*
 * A checkbox with its title above an indented caption. The checkbox's toggled signal is forwarded
 * as the row's own, and showValue blocks the checkbox's signals so that values set by code are not
 * reported as the user's choice.
 */
#include "SettingsToggleRow.h"

#include "FormParts.h"

#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace lumivane::ui {

SettingsToggleRow::SettingsToggleRow(const QString& title, const QString& caption, QWidget* parent)
    : QWidget(parent), toggle_(new QCheckBox(title, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(toggle_);
    QLabel* captionLabel = makeCaption(caption, this);
    // Aligned with the title, past the box.
    captionLabel->setIndent(toggle_->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                            toggle_->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
    layout->addWidget(captionLabel);
    connect(toggle_, &QCheckBox::toggled, this, &SettingsToggleRow::toggled);
}

void SettingsToggleRow::showValue(bool on) {
    // The blocker silences the checkbox for this scope, so the forwarded toggled is not emitted,
    // and it restores the previous blocking state afterwards.
    const QSignalBlocker blocker(toggle_);
    toggle_->setChecked(on);
}

} // namespace lumivane::ui
