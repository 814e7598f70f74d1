#pragma once

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace lumivane {
class AppState;
}

namespace lumivane::ui {

// The tray item and its menu: the daemon's state (with "Kept awake until 21:30" while a
// remote keeps the machine awake), "Open Settings", "View Logs", "Exit". Shown while the
// application state asks for it and the desktop has a tray at all.
class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    explicit MenuBarExtra(AppState& appState, QObject* parent = nullptr);

    // Whether the item is on the panel: wanted and possible.
    bool isShown() const;
    QString statusLine() const { return status_->text(); }
    QMenu* menu() { return &menu_; }
    QSystemTrayIcon* trayIcon() { return &icon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool triggerShortcut(const QKeyEvent& press);
    void showDaemonState();
    void showOrHide();

    AppState& appState_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    QAction* status_;
};

} // namespace lumivane::ui
