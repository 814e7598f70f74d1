#pragma once

// The application's windows as the shared window logic sees them: title, level and whether
// they take keyboard focus.

#include "ApplicationPresence.h"

#include <QWidget>

namespace lumivane::ui {

// Dialogs and ordinary windows are at the normal level; tool windows, pop-ups and windows
// kept on top are not.
WindowTraits windowTraits(const QWidget& window);

// The first top-level window that counts as the settings window, or none.
QWidget* findSettingsWindow();

class WidgetSettingsWindowQuery final : public SettingsWindowQuery {
public:
    bool hasVisibleSettingsWindow() const override;
};

} // namespace lumivane::ui
