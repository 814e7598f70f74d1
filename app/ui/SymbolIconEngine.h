#pragma once

#include <QColor>
#include <QIconEngine>
#include <QPixmap>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::ui {

// One of our drawings as an icon that draws each size when it is first asked for and keeps
// what it drew itself, for as long as the icon lives. A tray application keeps its icons for
// its whole run, most of them never drawn at more than one size; and the pictures of a window
// that is closed go with it, instead of filling the process-wide pixmap cache with copies
// that no later icon will ask for.
class SymbolIconEngine final : public QIconEngine {
public:
    // The sizes a tray host, a menu or a window manager may ask for; availableSizes() offers them.
    static constexpr int offeredSizes[] = {16, 22, 24, 32, 48, 64};

    // With a tint, a one-colour symbol drawn in it (ringed by `outline` when one is given);
    // without, the artwork in its own colours.
    SymbolIconEngine(std::string_view symbol, std::optional<QColor> tint,
                     std::optional<QColor> outline = std::nullopt);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    std::string symbol_;
    std::optional<QColor> tint_;
    std::optional<QColor> outline_;
    std::map<std::pair<int, int>, QPixmap> drawn_; // by pixel size and mode
};

} // namespace lumivane::ui
