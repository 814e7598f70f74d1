#include "LogsPage.h"

#include "FormParts.h"
#include "LogTable.h"
#include "LogTailer.h"
#include "LogsViewModel.h"
#include "Symbols.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {

constexpr int placeholderIconSize = 40;

QWidget* makePlaceholder(QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    auto* layout = new QVBoxLayout(placeholder);
    layout->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel(placeholder);
    icon->setPixmap(tintedSymbol("doc.text", placeholder->palette().color(QPalette::PlaceholderText),
                                 placeholderIconSize));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = makePageTitle(LogsPage::tr("No Log Entries"), placeholder);
    title->setAlignment(Qt::AlignCenter);
    auto* description =
        makeCaption(LogsPage::tr("Log output will appear here when the daemon is running."), placeholder);
    description->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(description);
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    return placeholder;
}

QToolButton* makeToolButton(std::string_view symbol, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

} // namespace

LogsPage::LogsPage(LogsViewModel& viewModel, std::shared_ptr<FileRevealer> revealer, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), revealer_(std::move(revealer)), content_(new QWidget(this)),
      table_(new LogTable(content_)), placeholder_(makePlaceholder(content_)),
      refresh_(makeToolButton("arrow.clockwise", tr("Refresh"), this)),
      reveal_(makeToolButton("folder", tr("Show in File Manager"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(11, 11, 11, 0);
    header->addWidget(makePageTitle(tr("Logs"), this));
    header->addStretch();
    header->addWidget(refresh_);
    header->addWidget(reveal_);
    layout->addLayout(header);
    layout->addWidget(content_, 1);

    // The placeholder lies over the empty table.
    auto* stack = new QGridLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(table_, 0, 0);
    stack->addWidget(placeholder_, 0, 0);

    refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refresh_, &QToolButton::clicked, &viewModel_, &LogsViewModel::refresh);
    connect(reveal_, &QToolButton::clicked, this,
            [this] { revealer_->reveal(LogTailer::currentWorkerLogFile()); });
    connect(&viewModel_, &LogsViewModel::logTextChanged, this, &LogsPage::showLines);
    showLines();
}

void LogsPage::setBottomContentInset(int inset) {
    content_->layout()->setContentsMargins(0, 0, 0, inset);
}

int LogsPage::bottomContentInset() const {
    return content_->layout()->contentsMargins().bottom();
}

void LogsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_.start();
}

void LogsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    viewModel_.stop();
}

void LogsPage::showLines() {
    const QStringList lines = viewModel_.lines();
    table_->setLines(lines);
    placeholder_->setVisible(lines.isEmpty());
}

} // namespace lumivane::ui
