/*
 * Turns daemon states and API health into badges of symbol name, text and colour, and shows a
 * badge as a tinted symbol beside selectable text. Badges holds the mapping; StatusBadge keeps the
 * last badge it was given, so badge() returns it, and redraws the symbol each time setBadge runs.
 */
#include "StatusBadge.h"

#include "Symbols.h"

#include <QHBoxLayout>

namespace lumivane::ui {

namespace {
// In logical pixels; tintedSymbol multiplies it by the screen's pixel ratio, so at ratio 2 the
// drawing is 32 device pixels.
constexpr int symbolSize = 16;
}

QColor Badges::secondaryColor() {
    return QColor(0x8e, 0x8e, 0x93);
}

Badge Badges::forDaemon(DaemonState state) {
    switch (state.value()) {
    case DaemonState::notInstalled:
        return {"exclamationmark.circle.fill", state.title(), secondaryColor()};
    case DaemonState::stopped:
        return {"pause.circle.fill", state.title(), QColor(0xff, 0x95, 0x00)};
    case DaemonState::running:
        return {"checkmark.circle.fill", state.title(), QColor(0x34, 0xc7, 0x59)};
    case DaemonState::restarting:
        return {"xmark.circle.fill", state.title(), QColor(0xff, 0x3b, 0x30)};
    }
    // Reached only for a value outside the four cases above; the default badge has no symbol, an
    // empty text and an invalid colour.
    return {};
}

Badge Badges::forApi(const APIHealth& health) {
    if (health.isReachable) {
        return {"checkmark.circle.fill", displayText(health), QColor(0x34, 0xc7, 0x59)};
    }
    return {"xmark.circle.fill", displayText(health), QColor(0xff, 0x3b, 0x30)};
}

QString Badges::displayText(const APIHealth& health) {
    if (!health.isReachable) {
        return health.errorMessage ? *health.errorMessage : tr("Unreachable");
    }
    if (!health.version) {
        return tr("Reachable");
    }
    // For example, a reachable health with version "1.2" reads "Reachable (v1.2)", and an
    // unreachable one without a message reads "Unreachable".
    return tr("Reachable (v%1)").arg(*health.version);
}

StatusBadge::StatusBadge(QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), text_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol_);
    layout->addWidget(text_);
    layout->addStretch();
    // Only the text can be selected and copied; the symbol stays a plain picture.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void StatusBadge::setBadge(const Badge& badge) {
    badge_ = badge;
    symbol_->setPixmap(tintedSymbol(badge.symbol, badge.color, symbolSize));
    text_->setText(badge.text);
}

} // namespace lumivane::ui
