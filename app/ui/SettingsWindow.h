#pragma once

#include "FileRevealer.h"
#include "SettingsTab.h"

#include <QAction>
#include <QListWidget>
#include <QSplitter>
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
// the bottom on every page, and the settings' polling while the window is shown. Closing it
// never ends the application.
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
    ServicePage* servicePage() const { return servicePage_; }
    GeneralPage* generalPage() const { return generalPage_; }
    LogsPage* logsPage() const { return logsPage_; }
    StatusBanner* banner() const { return banner_; }
    QAction* settingsCommand() const { return settingsCommand_; }
    QAction* viewLogsCommand() const { return viewLogsCommand_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showSelectedTab();
    void showStatusMessage();
    void centreOnScreen();

    AppState& appState_;
    QListWidget* sidebar_;
    QStackedWidget* pages_;
    ServicePage* servicePage_;
    GeneralPage* generalPage_;
    LogsPage* logsPage_;
    StatusBanner* banner_;
    QAction* settingsCommand_;
    QAction* viewLogsCommand_;
    bool placed_ = false;
};

} // namespace lumivane::ui
