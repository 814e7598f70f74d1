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
    const QColor panel = QGuiApplication::palette().color(QPalette::Window);
    const QColor ink = panel.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    QIcon icon = tintedIcon("lvs.tray.icon", ink);
    icon.setIsMask(true);
    return icon;
}

} // namespace lumivane::ui
