#include "SettingsWindow.h"

#include "AppState.h"
#include "GeneralPage.h"
#include "LogsPage.h"
#include "RemoteGroup.h"
#include "ServicePage.h"
#include "StatusBanner.h"
#include "Symbols.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace lumivane::ui {

SettingsWindow::SettingsWindow(AppState& appState, std::shared_ptr<FileRevealer> revealer, QWidget* parent)
    : QWidget(parent, Qt::Window), appState_(appState), revealer_(std::move(revealer)),
      sidebar_(new QListWidget(this)), pages_(new QStackedWidget(this)), banner_(new StatusBanner(this)),
      settingsCommand_(new QAction(tr("Settings\u2026"), this)),
      viewLogsCommand_(new QAction(tr("View Logs"), this)),
      quitCommand_(new QAction(symbolIcon("power"), tr("Quit"), this)) {
    setWindowTitle(tr("Lumivane Server"));

    for (const SettingsTab tab : SettingsTab::allCases) {
        sidebar_->addItem(new QListWidgetItem(symbolIcon(tab.systemSymbol()), tab.title()));
        // Each page takes its place when it is first shown.
        pages_->addWidget(new QWidget(pages_));
    }
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setAccessibleName(tr("Settings"));

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(makeSidebarColumn());
    split->addWidget(pages_);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, minimumWidth - sidebarIdealWidth});

    // The window's smallest size follows its content: the split view is at least 560 x 400 (the
    // spacer in its cell) and more when its page needs more, and the banner comes on top of that
    // when it shows. So a long status message makes the window taller rather than squeezing the
    // page.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(split, 0, 0);
    layout->addItem(new QSpacerItem(minimumWidth, minimumHeight, QSizePolicy::Minimum, QSizePolicy::Minimum),
                    0, 0);
    layout->addWidget(banner_, 1, 0);
    layout->setRowStretch(0, 1);

    settingsCommand_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    viewLogsCommand_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    quitCommand_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitCommand_->setToolTip(tr("Quit Lumivane Server"));
    addAction(settingsCommand_);
    addAction(viewLogsCommand_);
    addAction(quitCommand_);
    connect(settingsCommand_, &QAction::triggered, this, [this] { appState_.openSettings(); });
    connect(viewLogsCommand_, &QAction::triggered, this,
            [this] { appState_.openSettings(SettingsTab::logs); });
    connect(quitCommand_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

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

// The sidebar's list, with the Quit command at the column's foot.
QWidget* SettingsWindow::makeSidebarColumn() {
    auto* column = new QWidget(this);
    // One surface with the list above it.
    column->setAutoFillBackground(true);
    column->setBackgroundRole(QPalette::Base);
    column->setMinimumWidth(sidebarMinimumWidth);
    column->setMaximumWidth(sidebarMaximumWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar_, 1);
    auto* quit = new QToolButton(column);
    quit->setDefaultAction(quitCommand_);
    quit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    quit->setAutoRaise(true);
    quit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(quit);
    return column;
}

void SettingsWindow::askForPassword() {
    appState_.openSettings(SettingsTab::general);
    // The page is made on first use; the sheet switches protection on when it is off.
    static_cast<GeneralPage*>(pageFor(SettingsTab::general))->presentPasswordSheet(true);
}

QWidget* SettingsWindow::pageFor(SettingsTab tab) {
    switch (tab.value()) {
    case SettingsTab::service:
        if (servicePage_ == nullptr) {
            servicePage_ =
                new ServicePage(appState_.settingsViewModel(),
                                new RemoteGroup(appState_.remotePairing(), appState_.remoteActivity(),
                                                appState_.settingsViewModel(), [this] { askForPassword(); }),
                                pages_);
        }
        return servicePage_;
    case SettingsTab::general:
        if (generalPage_ == nullptr) {
            generalPage_ = new GeneralPage(appState_, pages_);
        }
        return generalPage_;
    case SettingsTab::logs:
        if (logsPage_ == nullptr) {
            logsPage_ = new LogsPage(appState_.logsViewModel(), revealer_, pages_);
            connect(logsPage_, &LogsPage::statusReport, &appState_.settingsViewModel(),
                    &SettingsViewModel::reportStatus);
        }
        return logsPage_;
    }
    return nullptr;
}

void SettingsWindow::showSelectedTab() {
    const SettingsTab tab = appState_.selectedSettingsTab();
    const int row = static_cast<int>(tab.value());
    QWidget* page = pageFor(tab);
    if (QWidget* standIn = pages_->widget(row); standIn != page) {
        pages_->insertWidget(row, page);
        pages_->removeWidget(standIn);
        delete standIn;
    }
    sidebar_->setCurrentRow(row);
    pages_->setCurrentIndex(row);
}

void SettingsWindow::showStatusMessage() {
    const QString& message = appState_.settingsViewModel().statusMessage();
    banner_->setText(message);
    banner_->setVisible(!message.isEmpty());
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!placed_) {
        // Where the user left it last; the first time, as tall as its pages ask and centred.
        if (!restoreGeometry(appState_.settingsWindowGeometry())) {
            resize(firstSize());
            centreOnScreen();
        }
        placed_ = true;
    }
    if (!event->spontaneous()) {
        appState_.settingsViewModel().startPolling();
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The password sheet goes with its window, as Cancel would end it.
    if (generalPage_ != nullptr) {
        generalPage_->dismissPasswordSheet();
    }
    appState_.setSettingsWindowGeometry(saveGeometry());
    SettingsViewModel& settings = appState_.settingsViewModel();
    settings.stopPolling();
    settings.reloadUserSettings();
    appState_.syncMenuBarExtraVisibility();
    event->accept();
    emit closed();
}

QSize SettingsWindow::firstSize() const {
    const QScreen* screen = this->screen();
    QSize size = sizeHint().expandedTo(minimumSize());
    if (screen != nullptr) {
        // A little of the screen is left around it, so the window never looks maximised.
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10).expandedTo(minimumSize());
    }
    return size;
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
