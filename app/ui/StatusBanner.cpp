#include "StatusBanner.h"

#include "Symbols.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTextLayout>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {

constexpr int symbolSize = 16;

// `text` broken into the lines it takes at `width` pixels in `font`, its own line feeds kept.
QStringList wrappedLines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty()) {
            lines << QString();
        }
    }
    return lines;
}

} // namespace

StatusBanner::StatusBanner(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), copy_(new QAction(tr("Copy"), this)) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        tintedSymbol("info.circle.fill", palette().color(QPalette::PlaceholderText), symbolSize));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    // The lines are broken here, at the width the banner has, so that the label asks for the
    // height of what it shows and never for more width than the window gives it.
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A selection holds only the lines shown; a message is copied whole, as it would be
    // pasted into a report.
    copy_->setShortcut(QKeySequence::Copy);
    copy_->setShortcutContext(Qt::WidgetShortcut);
    label_->addAction(copy_);
    label_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copy_, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(text_); });
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    layout->addLayout(row);
}

void StatusBanner::setText(const QString& text) {
    text_ = text;
    showFittingLines();
}

void StatusBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showFittingLines();
}

void StatusBanner::showFittingLines() {
    const int width = label_->contentsRect().width();
    QStringList lines = width > 0 ? wrappedLines(text_, label_->font(), width) : QStringList{text_};
    const bool cut = lines.size() > maximumLines;
    if (cut) {
        lines.resize(maximumLines);
        const QFontMetrics metrics(label_->font());
        lines.last() = metrics.elidedText(lines.last() + QStringLiteral(" \u2026"), Qt::ElideRight, width);
    }
    label_->setText(lines.join(QLatin1Char('\n')));
    setToolTip(cut ? text_ : QString());
}

} // namespace lumivane::ui
