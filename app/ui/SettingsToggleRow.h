#pragma once

#include <QCheckBox>
#include <QString>
#include <QWidget>

namespace lumivane::ui {

// A switch with its title and, below it, a caption that says what it does.
class SettingsToggleRow : public QWidget {
    Q_OBJECT

public:
    SettingsToggleRow(const QString& title, const QString& caption, QWidget* parent = nullptr);

    bool isOn() const { return toggle_->isChecked(); }
    // Shows a value without reporting it as the user's choice.
    void showValue(bool on);
    QCheckBox* toggle() const { return toggle_; }

signals:
    // Only the user's own changes.
    void toggled(bool on);

private:
    QCheckBox* toggle_;
};

} // namespace lumivane::ui
