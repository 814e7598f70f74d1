#include "StatusBanner.h"

#include "Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lumivane::ui {

namespace {
constexpr int symbolSize = 16;
}

StatusBanner::StatusBanner(QWidget* parent) : QWidget(parent), text_(new QLabel(this)) {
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
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    layout->addLayout(row);
}

void StatusBanner::setText(const QString& text) {
    text_->setText(text);
}

} // namespace lumivane::ui
