#pragma once

#include "FileRevealer.h"
#include "SettingsTab.h"

#include <QAction>
#include <QListWidget>
#include <QStackedWidget>
#include <QWidget>
#include <memory>

namespace lumivane {
class AppState;
}

namespace lumivane::ui {

class GeneralPage;
class LogsPage;
class ServicePage;
class StatusBanner;

// "Lumivane Server": the sidebar of pages beside the selected page, the status banner along
// the bottom on every page, and the settings' polling while the window is shown. Each page is
// built when it is first shown. Closing the window never ends the application; its Quit
// command (Ctrl+Q) does, for desktops where the tray item is missing.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 400;
    static constexpr int sidebarMinimumWidth = 160;
    static constexpr int sidebarIdealWidth = 180;
    static constexpr int sidebarMaximumWidth = 200;

    SettingsWindow(AppState& appState, std::shared_ptr<FileRevealer> revealer, QWidget* parent = nullptr);

    QListWidget* sidebar() const { return sidebar_; }
    QStackedWidget* pages() const { return pages_; }
    // The pages built so far; a page not yet shown is null.
    ServicePage* servicePage() const { return servicePage_; }
    GeneralPage* generalPage() const { return generalPage_; }
    LogsPage* logsPage() const { return logsPage_; }
    StatusBanner* banner() const { return banner_; }
    QAction* settingsCommand() const { return settingsCommand_; }
    QAction* viewLogsCommand() const { return viewLogsCommand_; }
    QAction* quitCommand() const { return quitCommand_; }

signals:
    // After the window has closed (and stopped what it started).
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makeSidebarColumn();
    QWidget* pageFor(SettingsTab tab);
    // "Set Password..." of the Remote group: the Settings page with its password sheet open.
    void askForPassword();
    void showSelectedTab();
    void showStatusMessage();
    QSize firstSize() const;
    void centreOnScreen();

    AppState& appState_;
    std::shared_ptr<FileRevealer> revealer_;
    QListWidget* sidebar_;
    QStackedWidget* pages_;
    ServicePage* servicePage_ = nullptr;
    GeneralPage* generalPage_ = nullptr;
    LogsPage* logsPage_ = nullptr;
    StatusBanner* banner_;
    QAction* settingsCommand_;
    QAction* viewLogsCommand_;
    QAction* quitCommand_;
    bool placed_ = false;
};

} // namespace lumivane::ui
