/*
 * Draws a symbol icon on demand and keeps each drawing in drawn_, keyed by device-pixel size and
 * icon mode. Both paint() and pixmap() go through scaledPixmap(), which picks the artwork,
 * outlined or tinted drawing according to the colours given, lets the style derive the disabled
 * and selected looks, and stores the result. clone() copies the symbol and colours but starts with
 * an empty store.
 */
#include "SymbolIconEngine.h"

#include "Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace lumivane::ui {

SymbolIconEngine::SymbolIconEngine(std::string_view symbol, std::optional<QColor> tint,
                                   std::optional<QColor> outline)
    : symbol_(symbol), tint_(std::move(tint)), outline_(std::move(outline)) {}

void SymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    // The drawing is made at the target device's pixel ratio so it stays sharp on dense screens;
    // with no device, it is made at ratio 1.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
}

QPixmap SymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) {
    // The side of the square in device pixels: a 32×24 request at scale 2 gives 48.
    const int pixels = qRound(std::min(size.width(), size.height()) * scale);
    if (pixels <= 0) {
        return {};
    }
    // The state is not part of the key, so on and off share one entry; a 16-pixel icon at scale 2
    // in Normal mode is stored under (32, Normal).
    const auto key = std::make_pair(pixels, static_cast<int>(mode));
    if (const auto found = drawn_.find(key); found != drawn_.end()) {
        return found->second;
    }
    QPixmap drawn = !tint_     ? artworkPixels(symbol_, pixels)
                    : outline_ ? outlinedSymbolPixels(symbol_, *tint_, *outline_, pixels)
                               : tintedSymbolPixels(symbol_, *tint_, pixels);
    // Disabled and selected looks as the style makes them from the normal drawing.
    if (mode != QIcon::Normal && mode != QIcon::Active && qApp != nullptr) {
        // This needs a running QApplication for its style; without one, every mode keeps the plain
        // drawing.
        const QStyleOption option;
        drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }
    // The pixmap is marked with its scale so that a painter lays it over the requested logical
    // size.
    drawn.setDevicePixelRatio(scale);
    // A null drawing from a missing resource is stored as well, so it is not attempted again at
    // that size and mode.
    drawn_.emplace(key, drawn);
    return drawn;
}

QSize SymbolIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    // The result is always square, on the smaller side: a 32×24 request gets 24×24.
    const int side = std::min(size.width(), size.height());
    return {side, side};
}

QList<QSize> SymbolIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (const int side : offeredSizes) {
        sizes << QSize(side, side);
    }
    return sizes;
}

QIconEngine* SymbolIconEngine::clone() const {
    return new SymbolIconEngine(symbol_, tint_, outline_);
}

QString SymbolIconEngine::key() const {
    return QStringLiteral("lumivane-symbol");
}

} // namespace lumivane::ui
