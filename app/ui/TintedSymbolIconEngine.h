#pragma once

#include <QColor>
#include <QIconEngine>
#include <QPixmap>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::ui {

// One of our one-colour drawings as an icon that draws each size when it is first asked for,
// and keeps only the sizes asked for. A tray application keeps its icons for its whole run,
// most of them never drawn at more than one size.
class TintedSymbolIconEngine final : public QIconEngine {
public:
    // The sizes a tray host or a menu may ask for; availableSizes() offers them.
    static constexpr int offeredSizes[] = {16, 22, 24, 32, 48, 64};

    TintedSymbolIconEngine(std::string_view symbol, const QColor& color);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    std::string symbol_;
    QColor color_;
    std::map<std::pair<int, int>, QPixmap> drawn_; // by pixel size and mode
};

} // namespace lumivane::ui
