#pragma once

// The pictures of the user interface. Each symbol has a name of its own (the sidebar's and the
// menu's), an icon-theme name that the desktop may know, and our own drawing as the fallback.
// Our drawings are one-colour SVGs whose "currentColor" is filled in when they are drawn.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

namespace lumivane::ui {

// The freedesktop icon-theme name for a symbol, or an empty string when there is none.
QString themeIconName(std::string_view symbol);

// The theme's icon when the desktop has one, else our own drawing in the palette's text colour.
QIcon symbolIcon(std::string_view symbol);

// Our own drawing of `symbol` (or of the "lvs.*" artwork) in `color`, `size` pixels square
// at the screen's pixel ratio. A translucent colour draws a translucent symbol.
QPixmap tintedSymbol(std::string_view symbol, const QColor& color, int size);
// The same, `pixels` device pixels square.
QPixmap tintedSymbolPixels(std::string_view symbol, const QColor& color, int pixels);
// The symbol in `ink`, ringed one pixel wide in `outline`.
QPixmap outlinedSymbolPixels(std::string_view symbol, const QColor& ink, const QColor& outline, int pixels);
// The "lvs.*" artwork in its own colours, `pixels` device pixels square.
QPixmap artworkPixels(std::string_view artwork, int pixels);

// The application's own artwork "lvs.icon" in its colours.
QIcon applicationIcon();

// "lvs.tray.icon" as it reads on any panel: a light glyph ringed in dark.
QIcon trayIcon();

} // namespace lumivane::ui
