/*
 * Brings the settings window forward: present() makes the application a regular one, runs the open
 * action when one is set, then finds and raises the window, emits attempted() after every try, and
 * schedules itself again with one retry fewer until a try succeeds or the retries run out.
 */
#include "SettingsWindowPresenter.h"

#include "WidgetWindows.h"

#include <QPointer>
#include <QTimer>

namespace lumivane::ui {

SettingsWindowPresenter::SettingsWindowPresenter(std::shared_ptr<ApplicationPresence> presence,
                                                 QObject* parent)
    : QObject(parent), presence_(std::move(presence)) {}

void SettingsWindowPresenter::setOpenWindowAction(std::function<void()> openWindow) {
    openWindow_ = std::move(openWindow);
}

void SettingsWindowPresenter::present(int retries) {
    presence_->setActivationPolicy(ActivationPolicy::regular);
    if (openWindow_) {
        openWindow_();
    }
    const bool presented = bringSettingsWindowToFront();
    emit attempted(presented);
    if (presented || retries < 1) {
        return;
    }
    // The timer is tied to this object, so a pending retry is dropped if the presenter is
    // destroyed; present(2) makes at most three attempts.
    QTimer::singleShot(retryDelay, this, [this, retries] { present(retries - 1); });
}

bool SettingsWindowPresenter::bringSettingsWindowToFront() {
    QWidget* window = findSettingsWindow();
    if (window == nullptr) {
        return false;
    }
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->raise();
    window->activateWindow();
    return window->isVisible();
}

} // namespace lumivane::ui
