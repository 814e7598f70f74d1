/*
 * The tray icon and its menu. The first entry is a disabled line with the daemon's state, followed
 * by Open Settings, View Logs and Exit, each of which goes to AppState or quits. The status line
 * is rebuilt whenever the daemon state or the keep-awake state changes, and the daemon state is
 * refreshed each time the menu opens. While the menu is open, an event filter matches key presses
 * against the actions' shortcuts. The icon is visible only when AppState asks for it and a system
 * tray exists.
 */
#include "MenuBarExtra.h"

#include "AppState.h"
#include "Symbols.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>

namespace lumivane::ui {

MenuBarExtra::MenuBarExtra(AppState& appState, QObject* parent)
    : QObject(parent), appState_(appState), status_(menu_.addAction(QString())) {
    status_->setEnabled(false);
    menu_.addSeparator();
    QAction* openSettings = menu_.addAction(symbolIcon("gearshape"), tr("Open Settings"));
    menu_.addSeparator();
    QAction* viewLogs = menu_.addAction(symbolIcon("doc.text"), tr("View Logs"));
    viewLogs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    menu_.addSeparator();
    QAction* exit = menu_.addAction(symbolIcon("power"), tr("Exit"));

    connect(openSettings, &QAction::triggered, this, [this] { appState_.openSettings(); });
    connect(viewLogs, &QAction::triggered, this, [this] { appState_.openSettings(SettingsTab::logs); });
    // Queued, so the quit runs after the menu has finished handling the click.
    connect(exit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    icon_.setIcon(ui::trayIcon());
    icon_.setToolTip(tr("Lumivane Server"));
    icon_.setContextMenu(&menu_);
    // A click on the item opens the same pull-down menu as the context click.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            // Only a plain click opens the menu here; a context click already shows it through
            // setContextMenu.
            menu_.popup(QCursor::pos());
        }
    });
    // Polling runs only while the settings window is open; the menu asks afresh as it opens.
    connect(&menu_, &QMenu::aboutToShow, this,
            [this] { appState_.settingsViewModel().refreshDaemonState(); });
    // Makes eventFilter() see the menu's key presses.
    menu_.installEventFilter(this);
    connect(&appState_.settingsViewModel(), &SettingsViewModel::daemonStateChanged, this,
            &MenuBarExtra::showDaemonState);
    connect(&appState_.remoteActivity(), &RemoteActivity::keepAwakeChanged, this,
            &MenuBarExtra::showDaemonState);
    connect(&appState_, &AppState::showMenuBarExtraChanged, this, &MenuBarExtra::showOrHide);
    showDaemonState();
    showOrHide();
}

bool MenuBarExtra::isShown() const {
    return icon_.isVisible();
}

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_ && event->type() == QEvent::KeyPress) {
        // Returning true consumes only a key that matched a shortcut; any other key stays with the
        // menu, so arrows and Return still work.
        return triggerShortcut(*static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool MenuBarExtra::triggerShortcut(const QKeyEvent& press) {
    // Qt matches an action's shortcut only within a window the action belongs to, and a tray
    // menu belongs to none: while it is open, its own keys are matched here.
    const QKeySequence pressed(press.keyCombination());
    for (QAction* action : menu_.actions()) {
        if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
            // The menu is closed before the action runs, so a window the action opens is not left
            // behind an open menu.
            menu_.hide();
            action->trigger();
            return true;
        }
    }
    return false;
}

void MenuBarExtra::showDaemonState() {
    QString line = appState_.settingsViewModel().daemonState().title();
    const RemoteActivity::KeepAwake& keepAwake = appState_.remoteActivity().keepAwake();
    if (keepAwake.active) {
        QString held = tr("Kept awake");
        // With no end time the line says only that the machine is kept awake.
        if (keepAwake.until) {
            held = tr("Kept awake until %1").arg(RemoteActivity::momentText(*keepAwake.until));
        }
        // A middle dot separates the keep-awake part from the daemon state.
        line += QStringLiteral(" \u00b7 ") + held;
    }
    status_->setText(line);
}

void MenuBarExtra::showOrHide() {
    // Asking for the icon without a tray leaves it hidden, which isShown() then reports.
    icon_.setVisible(appState_.showMenuBarExtra() && QSystemTrayIcon::isSystemTrayAvailable());
}

} // namespace lumivane::ui
