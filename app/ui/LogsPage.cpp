/*
 * The log page shows the view model's lines in a LogTable, with a centred placeholder over it
 * while there are none. Reading runs only while the page is shown: showEvent starts the view model
 * and hideEvent or the destructor stops it. Refresh (Ctrl+R) and the local-checks box go straight
 * to the view model, and each logTextChanged redraws the lines. The folder button asks the
 * FileRevealer to show today's worker log and reports a failure through statusReport.
 */
#include "LogsPage.h"

#include "FormParts.h"
#include "LogTable.h"
#include "LogTailer.h"
#include "LogsViewModel.h"
#include "PlatformWords.h"
#include "Symbols.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {

constexpr int placeholderIconSize = 40;

// An icon, a title and a caption, centred in a column and built in the same style as the pages'
// own title and captions.
QWidget* makePlaceholder(QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    auto* layout = new QVBoxLayout(placeholder);
    layout->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel(placeholder);
    icon->setPixmap(tintedSymbol("doc.text", placeholder->palette().color(QPalette::PlaceholderText),
                                 placeholderIconSize));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = makePageTitle(LogsPage::tr("No Log Entries"), placeholder);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* description =
        makeCaption(LogsPage::tr("Log output will appear here when the daemon is running."), placeholder);
    description->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(description);
    // Clicks pass through the placeholder to the table lying beneath it.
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
    : QWidget(parent), viewModel_(viewModel), revealer_(std::move(revealer)), table_(new LogTable(this)),
      placeholder_(makePlaceholder(this)), refresh_(makeToolButton("arrow.clockwise", tr("Refresh"), this)),
      reveal_(makeToolButton("folder", wordsFor(hostLayout()).revealInFileManagerText(), this)),
      hideLocalChecks_(new QCheckBox(tr("Hide this computer's status checks"), this)) {
    // The title where the other pages have theirs (a child widget's layout margins, at the top
    // of its row), the buttons beside it; the table takes the page's full width below.
    auto* headerBar = new QWidget(this);
    auto* header = new QHBoxLayout(headerBar);
    header->addWidget(makePageTitle(tr("Logs"), headerBar), 0, Qt::AlignTop);
    header->addStretch();
    // Set before the toggled connection further down, so this first value is not sent back to the
    // view model.
    hideLocalChecks_->setChecked(viewModel_.hidesLocalStatusChecks());
    header->addWidget(hideLocalChecks_);
    header->addWidget(refresh_);
    header->addWidget(reveal_);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerBar, 0, 0);
    // The placeholder lies over the empty table.
    layout->addWidget(table_, 1, 0);
    // Both share cell (1, 0); the placeholder is added later, so it is drawn on top of the table.
    layout->addWidget(placeholder_, 1, 0);
    layout->setRowStretch(1, 1);

    refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refresh_, &QToolButton::clicked, &viewModel_, &LogsViewModel::refresh);
    connect(reveal_, &QToolButton::clicked, this, &LogsPage::revealTodaysLog);
    connect(hideLocalChecks_, &QCheckBox::toggled, &viewModel_, &LogsViewModel::setHidesLocalStatusChecks);
    connect(&viewModel_, &LogsViewModel::logTextChanged, this, &LogsPage::showLines);
    // Fills the table and sets the placeholder before the page is first shown.
    showLines();
}

LogsPage::~LogsPage() {
    // A visible page that is deleted gets no hideEvent, so its reading is stopped here.
    if (isVisible()) {
        viewModel_.stop();
    }
}

QCoro::Task<> LogsPage::revealTodaysLog() {
    const std::filesystem::path file = LogTailer::currentWorkerLogFile();
    // Turns null if the page is deleted while the reveal is pending, so the report is skipped
    // then.
    const QPointer<LogsPage> self(this);
    // Copied so the revealer outlives the page while the await is pending.
    const std::shared_ptr<FileRevealer> revealer = revealer_;
    const bool shown = co_await revealer->reveal(file);
    if (!shown && !self.isNull()) {
        // Emitted through self, which the null check just above has confirmed.
        emit self->statusReport(tr("No file manager could show %1.").arg(QFile::decodeName(file.c_str())));
    }
}

void LogsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts reading again; hideEvent stops it.
    viewModel_.start();
}

void LogsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    viewModel_.stop();
}

void LogsPage::showLines() {
    const QStringList lines = viewModel_.lines();
    table_->setLines(lines);
    // The placeholder is shown only while there are no lines.
    placeholder_->setVisible(lines.isEmpty());
}

} // namespace lumivane::ui
