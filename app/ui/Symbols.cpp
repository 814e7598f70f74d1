#include "Symbols.h"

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

QPixmap renderSvg(const QByteArray& svg, int size) {
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    const int pixels = qRound(size * ratio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon tintedIcon(std::string_view symbol, const QColor& color) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(tintedSymbol(symbol, color, size));
    }
    return icon;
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

QPixmap tintedSymbol(std::string_view symbol, const QColor& color, int size) {
    QFile file(resourcePath(symbol));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    return renderSvg(svg, size);
}

QIcon applicationIcon() {
    return QIcon(resourcePath("lvs.icon"));
}

QIcon trayIcon() {
    const QColor panel = QGuiApplication::palette().color(QPalette::Window);
    const QColor ink = panel.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    QIcon icon = tintedIcon("lvs.tray.icon", ink);
    icon.setIsMask(true);
    return icon;
}

} // namespace lumivane::ui
