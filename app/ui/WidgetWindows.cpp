/*
 * Describes Qt top-level widgets as WindowTraits for the shared window logic, and picks the
 * settings window out by those traits. levelOf ranks a window by its type and its stay-on-top
 * flag; windowTraits adds focus eligibility and the title. findSettingsWindow and
 * hasVisibleSettingsWindow both scan QApplication's top-level widgets in order, and only the
 * latter skips hidden ones.
 */
#include "WidgetWindows.h"

#include <QApplication>

namespace lumivane::ui {

namespace {

// Beside the normal level (0), the levels of windows kept above it.
constexpr int floatingWindowLevel = 3;
// Pop-ups and tooltips are ranked above even windows that are kept on top.
constexpr int popUpMenuWindowLevel = 101;

int levelOf(const QWidget& window) {
    switch (window.windowType()) {
    case Qt::Window:
    case Qt::Dialog:
        return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? floatingWindowLevel
                                                                       : normalWindowLevel;
    case Qt::Popup:
    case Qt::ToolTip:
        return popUpMenuWindowLevel;
    // Every other type, tool windows included, sits at the floating level.
    default:
        return floatingWindowLevel;
    }
}

} // namespace

WindowTraits windowTraits(const QWidget& window) {
    const bool takesFocus = !window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                            !window.testAttribute(Qt::WA_ShowWithoutActivating) &&
                            window.windowType() != Qt::ToolTip && window.windowType() != Qt::SplashScreen;
    // A child widget passed in reports that it cannot become key, even when it accepts focus.
    return {.canBecomeKey = window.isWindow() && takesFocus,
            .level = levelOf(window),
            .title = window.windowTitle()};
}

QWidget* findSettingsWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (isSettingsWindow(windowTraits(*window))) {
            // The first match wins, even when it is hidden, so the presenter checks visibility
            // itself.
            return window;
        }
    }
    return nullptr;
}

bool WidgetSettingsWindowQuery::hasVisibleSettingsWindow() const {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && isSettingsWindow(windowTraits(*window))) {
            return true;
        }
    }
    return false;
}

} // namespace lumivane::ui
