#include "Symbols.h"

#include "SymbolIconEngine.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <array>
#include <utility>

namespace lumivane::ui {

namespace {

struct ThemeName {
    std::string_view symbol;
    const char* themeName;
};

constexpr std::array themeNames{
    ThemeName{"bolt.horizontal.circle", "network-server"},
    ThemeName{"gearshape", "preferences-system"},
    ThemeName{"doc.text", "text-x-generic"},
    ThemeName{"power", "application-exit"},
    ThemeName{"arrow.clockwise", "view-refresh"},
    ThemeName{"folder", "folder"},
    ThemeName{"info.circle.fill", "dialog-information"},
};

QString resourcePath(std::string_view symbol) {
    return QStringLiteral(":/icons/%1.svg")
        .arg(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
}

QIcon tintedIcon(std::string_view symbol, const QColor& color) {
    return QIcon(new SymbolIconEngine(symbol, color));
}

QPixmap renderSvg(const QByteArray& svg, int pixels) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    return pixmap;
}

QByteArray svgOf(std::string_view symbol) {
    QFile file(resourcePath(symbol));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString themeIconName(std::string_view symbol) {
    for (const ThemeName& entry : themeNames) {
        if (entry.symbol == symbol) {
            return QString::fromLatin1(entry.themeName);
        }
    }
    return {};
}

QIcon symbolIcon(std::string_view symbol) {
    const QString name = themeIconName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
        return QIcon::fromTheme(name);
    }
    return tintedIcon(symbol, QGuiApplication::palette().color(QPalette::WindowText));
}

QPixmap tintedSymbolPixels(std::string_view symbol, const QColor& color, int pixels) {
    QByteArray svg = svgOf(symbol);
    if (svg.isEmpty()) {
        return {};
    }
    // A colour's name has no alpha: the drawing is made in the opaque colour, then laid down
    // as a whole with the colour's opacity (so that its inner white parts stay as they are).
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    const QPixmap opaque = renderSvg(svg, pixels);
    if (color.alpha() == 255) {
        return opaque;
    }
    QPixmap translucent(pixels, pixels);
    translucent.fill(Qt::transparent);
    QPainter painter(&translucent);
    painter.setOpacity(color.alphaF());
    painter.drawPixmap(0, 0, opaque);
    painter.end();
    return translucent;
}

QPixmap outlinedSymbolPixels(std::string_view symbol, const QColor& ink, const QColor& outline, int pixels) {
    // The glyph one pixel smaller on each side, laid on copies of itself in the outline's colour
    // moved a pixel in each direction: a ring that parts it from any background.
    const int inner = std::max(1, pixels - 2);
    const QPixmap ring = tintedSymbolPixels(symbol, outline, inner);
    const QPixmap glyph = tintedSymbolPixels(symbol, ink, inner);
    if (ring.isNull() || glyph.isNull()) {
        return {};
    }
    QPixmap drawn(pixels, pixels);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    for (int dy = 0; dy <= 2; ++dy) {
        for (int dx = 0; dx <= 2; ++dx) {
            painter.drawPixmap(dx, dy, ring);
        }
    }
    painter.drawPixmap(1, 1, glyph);
    painter.end();
    return drawn;
}

QPixmap artworkPixels(std::string_view artwork, int pixels) {
    const QByteArray svg = svgOf(artwork);
    return svg.isEmpty() ? QPixmap() : renderSvg(svg, pixels);
}

QPixmap tintedSymbol(std::string_view symbol, const QColor& color, int size) {
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = tintedSymbolPixels(symbol, color, qRound(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon applicationIcon() {
    return QIcon(new SymbolIconEngine("lvs.icon", std::nullopt));
}

QIcon trayIcon() {
    // The panel's colour is the desktop's, not this application's, and a tray host tells it to
    // no one: a light glyph ringed in dark reads on dark and light panels alike.
    return QIcon(new SymbolIconEngine("lvs.tray.icon", QColor(Qt::white), QColor(0x20, 0x20, 0x20)));
}

} // namespace lumivane::ui
