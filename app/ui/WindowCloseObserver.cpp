/*
 * Installs an event filter on the application, so every object's events pass through it, and
 * reports the traits of each closing top-level widget to the callback.
 */
#include "WindowCloseObserver.h"

#include "WidgetWindows.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace lumivane::ui {

WindowCloseObserver::WindowCloseObserver(std::function<void(const WindowTraits&)> onClose, QObject* parent)
    : QObject(parent), onClose_(std::move(onClose)) {
    // A QApplication must already exist when this object is constructed.
    qApp->installEventFilter(this);
}

bool WindowCloseObserver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) {
            onClose_(windowTraits(*widget));
        }
    }
    // The event is never consumed, so the close goes ahead as usual.
    return QObject::eventFilter(watched, event);
}

} // namespace lumivane::ui
