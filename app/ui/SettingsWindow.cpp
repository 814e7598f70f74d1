#include "SettingsWindow.h"

#include "AppState.h"
#include "GeneralPage.h"
#include "LogsPage.h"
#include "ServicePage.h"
#include "StatusBanner.h"
#include "Symbols.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace lumivane::ui {

SettingsWindow::SettingsWindow(AppState& appState, std::shared_ptr<FileRevealer> revealer, QWidget* parent)
    : QWidget(parent, Qt::Window), appState_(appState), sidebar_(new QListWidget(this)),
      pages_(new QStackedWidget(this)), servicePage_(new ServicePage(appState.settingsViewModel(), pages_)),
      generalPage_(new GeneralPage(appState, pages_)),
      logsPage_(new LogsPage(appState.logsViewModel(), std::move(revealer), pages_)),
      banner_(new StatusBanner(this)), settingsCommand_(new QAction(tr("Settings\u2026"), this)),
      viewLogsCommand_(new QAction(tr("View Logs"), this)) {
    setWindowTitle(tr("Lumivane Server"));
    setWindowIcon(applicationIcon());
    setMinimumSize(minimumWidth, minimumHeight);

    for (const SettingsTab tab : SettingsTab::allCases) {
        sidebar_->addItem(new QListWidgetItem(symbolIcon(tab.systemSymbol()), tab.title()));
    }
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarMaximumWidth);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setAccessibleName(tr("Settings"));
    pages_->addWidget(servicePage_);
    pages_->addWidget(generalPage_);
    pages_->addWidget(logsPage_);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(sidebar_);
    split->addWidget(pages_);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, minimumWidth - sidebarIdealWidth});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(split, 1);
    layout->addWidget(banner_);

    settingsCommand_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    viewLogsCommand_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(settingsCommand_);
    addAction(viewLogsCommand_);
    connect(settingsCommand_, &QAction::triggered, this, [this] { appState_.openSettings(); });
    connect(viewLogsCommand_, &QAction::triggered, this,
            [this] { appState_.openSettings(SettingsTab::logs); });

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(SettingsTab::allCases.size())) {
            appState_.setSelectedSettingsTab(SettingsTab::allCases[static_cast<std::size_t>(row)]);
        }
    });
    connect(&appState_, &AppState::selectedSettingsTabChanged, this, &SettingsWindow::showSelectedTab);
    connect(&appState_.settingsViewModel(), &SettingsViewModel::statusMessageChanged, this,
            &SettingsWindow::showStatusMessage);
    showSelectedTab();
    showStatusMessage();
}

void SettingsWindow::showSelectedTab() {
    const int row = static_cast<int>(appState_.selectedSettingsTab().value());
    if (pages_->currentIndex() == static_cast<int>(SettingsTab::general) && row != pages_->currentIndex()) {
        // The page's own state does not outlive a switch to another page.
        generalPage_->resetSheetState();
    }
    sidebar_->setCurrentRow(row);
    pages_->setCurrentIndex(row);
}

void SettingsWindow::showStatusMessage() {
    const QString& message = appState_.settingsViewModel().statusMessage();
    banner_->setText(message);
    banner_->setVisible(!message.isEmpty());
    logsPage_->setBottomContentInset(message.isEmpty() ? 0 : LogsPage::bannerInset);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!placed_) {
        centreOnScreen();
        placed_ = true;
    }
    if (!event->spontaneous()) {
        appState_.settingsViewModel().startPolling();
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    SettingsViewModel& settings = appState_.settingsViewModel();
    settings.stopPolling();
    settings.reloadUserSettings();
    appState_.syncMenuBarExtraVisibility();
    event->accept();
}

void SettingsWindow::centreOnScreen() {
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

} // namespace lumivane::ui
